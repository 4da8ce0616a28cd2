#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "flutter/byte_buffer_streams.h"
#include "flutter/standard_codec_serializer.h"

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

// The one codec of type Codec for `serializer` (the standard serializer when null), made by `make`
// on first use and kept for the life of the process.
template <typename Codec, typename Make>
const Codec& CodecFor(const StandardCodecSerializer* serializer, Make make) {
    if (serializer == nullptr) {
        serializer = &StandardCodecSerializer::GetInstance();
    }
    static std::mutex mutex;
    static std::map<const StandardCodecSerializer*, std::unique_ptr<Codec>> codecs;
    const std::lock_guard lock(mutex);
    auto& codec = codecs[serializer];
    if (!codec) {
        codec.reset(make(serializer));
    }
    return *codec;
}

}  // namespace flutter::codec_internal
