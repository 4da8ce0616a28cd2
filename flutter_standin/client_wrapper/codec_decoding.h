#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "flutter/byte_buffer_streams.h"

namespace flutter::codec_internal {

// Runs `read` over the whole message. Empty when reading fails or leaves bytes unread, so no
// exception from a malformed message ever leaves a codec.
template <typename Read>
auto DecodeWholeMessage(const uint8_t* message, size_t message_size, Read read)
    -> std::optional<decltype(read(std::declval<ByteBufferStreamReader*>()))> {
    if (message == nullptr || message_size == 0) {
        return std::nullopt;
    }
    try {
        ByteBufferStreamReader reader(message, message_size);
        auto decoded = read(&reader);
        if (reader.remaining() != 0) {
            return std::nullopt;
        }
        return decoded;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace flutter::codec_internal
