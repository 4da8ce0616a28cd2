/*
 * Joins the message codec interface to a serializer, which alone knows the types. Decoding runs
 * the serializer's ReadValue inside DecodeWholeMessage and maps failure to null; encoding lets
 * WriteValue fill a new buffer.
 */
#include "flutter/standard_message_codec.h"

#include "codec_decoding.h"
#include "flutter/byte_buffer_streams.h"

namespace flutter {

const StandardMessageCodec& StandardMessageCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
    // The constructor is private, so the factory is a lambda written inside this member, where it
    // has access.
    return codec_internal::CodecFor<StandardMessageCodec>(
        serializer, [](const StandardCodecSerializer* s) { return new StandardMessageCodec(s); });
}

// The serializer is borrowed, not owned, and has to outlive the codec, which stays for the life of
// the process.
StandardMessageCodec::StandardMessageCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMessageCodec::~StandardMessageCodec() = default;

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(
    const uint8_t* binary_message, size_t message_size) const {
    auto value = codec_internal::DecodeWholeMessage(
        binary_message, message_size,
        [this](ByteStreamReader* reader) { return serializer_->ReadValue(reader); });
    if (!value) {
        return nullptr;
    }
    return std::make_unique<EncodableValue>(std::move(*value));
}

std::unique_ptr<std::vector<uint8_t>> StandardMessageCodec::EncodeMessageInternal(
    const EncodableValue& message) const {
    auto encoded = std::make_unique<std::vector<uint8_t>>();
    ByteBufferStreamWriter writer(encoded.get());
    // An exception from the serializer passes on to the caller, and the unique_ptr frees the
    // half-written buffer.
    serializer_->WriteValue(message, &writer);
    return encoded;
}

}  // namespace flutter
