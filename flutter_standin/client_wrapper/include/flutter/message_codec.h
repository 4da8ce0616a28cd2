/*
 * Fixes the public interface for encoding and decoding, while a derived codec supplies the format
 * through two protected virtual functions. Both decoding overloads end in the same one, so a codec
 * handles only a pointer and a size.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace flutter {

// Turns values of T into bytes and back. Decoding malformed bytes gives null.
template <typename T>
class MessageCodec {
public:
    MessageCodec() = default;
    virtual ~MessageCodec() = default;

    MessageCodec(const MessageCodec&) = delete;
    MessageCodec& operator=(const MessageCodec&) = delete;

    std::unique_ptr<T> DecodeMessage(const uint8_t* binary_message, size_t message_size) const {
        return DecodeMessageInternal(binary_message, message_size);
    }
    // An empty vector may pass a null pointer with size 0, so an implementation must check the
    // size before reading.
    std::unique_ptr<T> DecodeMessage(const std::vector<uint8_t>& binary_message) const {
        return DecodeMessageInternal(binary_message.data(), binary_message.size());
    }

    std::unique_ptr<std::vector<uint8_t>> EncodeMessage(const T& message) const {
        return EncodeMessageInternal(message);
    }

protected:
    virtual std::unique_ptr<T> DecodeMessageInternal(const uint8_t* binary_message,
                                                     size_t message_size) const = 0;
    virtual std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(const T& message) const = 0;
};

}  // namespace flutter
