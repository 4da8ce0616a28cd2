/*
 * Turns method calls and their replies into bytes and back, handing each single value to the
 * serializer. A call is its name followed by its arguments; a reply is one envelope byte followed
 * by a result, or by an error's code, message and details. The encoders write those parts in the
 * order the decoders read them, so the two sides must change together. A call or a report goes out
 * only after the complete message has been read and checked.
 */
#include "flutter/standard_method_codec.h"

#include <optional>

#include "codec_decoding.h"
#include "flutter/byte_buffer_streams.h"

namespace flutter {
namespace {

constexpr uint8_t kSuccessEnvelope = 0;
constexpr uint8_t kErrorEnvelope = 1;

// A reply, fully read before anyone is told about it.
struct Reply {
    bool success = false;
    EncodableValue value;  // the result, or the error details
    std::string error_code;
    std::string error_message;
};

// Throws on a bad reply. DecodeWholeMessage turns that into an empty optional, so this has to run
// inside it.
Reply ReadReply(const StandardCodecSerializer& serializer, ByteStreamReader* reader) {
    Reply reply;
    const uint8_t envelope = reader->ReadByte();
    if (envelope == kSuccessEnvelope) {
        reply.success = true;
        reply.value = serializer.ReadValue(reader);
        return reply;
    }
    if (envelope != kErrorEnvelope) {
        throw std::invalid_argument("unknown reply envelope");
    }
    // Three separate statements fix the order as code, message, details. All three are read before
    // the types are checked: 01 07 01 65 00 00 gives code "e", a null message and null details.
    EncodableValue code = serializer.ReadValue(reader);
    EncodableValue message = serializer.ReadValue(reader);
    reply.value = serializer.ReadValue(reader);
    if (!std::holds_alternative<std::string>(code) ||
        !(message.IsNull() || std::holds_alternative<std::string>(message))) {
        throw std::invalid_argument("malformed error reply");
    }
    reply.error_code = std::get<std::string>(code);
    if (!message.IsNull()) {
        reply.error_message = std::get<std::string>(message);
    }
    return reply;
}

}  // namespace

const StandardMethodCodec& StandardMethodCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
    return codec_internal::CodecFor<StandardMethodCodec>(
        serializer, [](const StandardCodecSerializer* s) { return new StandardMethodCodec(s); });
}

// Encoding and decoding use the stored pointer without a null check, so it has to be valid for as
// long as the codec is used.
StandardMethodCodec::StandardMethodCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMethodCodec::~StandardMethodCodec() = default;

std::unique_ptr<MethodCall<EncodableValue>> StandardMethodCodec::DecodeMethodCallInternal(
    const uint8_t* message, size_t message_size) const {
    auto parts =
        codec_internal::DecodeWholeMessage(message, message_size, [this](ByteStreamReader* reader) {
            // Read into locals because the evaluation order of function arguments is unspecified,
            // and the name comes first on the wire.
            EncodableValue name = serializer_->ReadValue(reader);
            EncodableValue arguments = serializer_->ReadValue(reader);
            return std::make_pair(std::move(name), std::move(arguments));
        });
    // The bytes may be well formed and still be no call: 03 01 00 00 00 00 holds an integer where
    // the name belongs.
    if (!parts || !std::holds_alternative<std::string>(parts->first)) {
        return nullptr;
    }
    return std::make_unique<MethodCall<EncodableValue>>(
        std::get<std::string>(parts->first),
        std::make_unique<EncodableValue>(std::move(parts->second)));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& method_call) const {
    auto encoded = std::make_unique<std::vector<uint8_t>>();
    ByteBufferStreamWriter writer(encoded.get());
    serializer_->WriteValue(EncodableValue(method_call.method_name()), &writer);
    const EncodableValue* arguments = method_call.arguments();
    // Absent arguments still take a null value on the wire, because the decoder reads two values
    // in every call.
    serializer_->WriteValue(arguments != nullptr ? *arguments : EncodableValue(), &writer);
    return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
    auto encoded = std::make_unique<std::vector<uint8_t>>();
    ByteBufferStreamWriter writer(encoded.get());
    writer.WriteByte(kSuccessEnvelope);
    serializer_->WriteValue(result != nullptr ? *result : EncodableValue(), &writer);
    return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
    auto encoded = std::make_unique<std::vector<uint8_t>>();
    ByteBufferStreamWriter writer(encoded.get());
    writer.WriteByte(kErrorEnvelope);
    serializer_->WriteValue(EncodableValue(error_code), &writer);
    // No message travels as null, which the reader turns back into "".
    serializer_->WriteValue(
        error_message.empty() ? EncodableValue() : EncodableValue(error_message), &writer);
    serializer_->WriteValue(error_details != nullptr ? *error_details : EncodableValue(), &writer);
    return encoded;
}

bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(
    const uint8_t* response, size_t response_size, MethodResult<EncodableValue>* result) const {
    // A zero-length reply is valid and means that the method is not implemented. It is handled
    // before the decoder, which needs at least an envelope byte.
    if (response_size == 0) {
        if (result != nullptr) {
            result->NotImplemented();
        }
        return true;
    }
    std::optional<Reply> reply = codec_internal::DecodeWholeMessage(
        response, response_size,
        [this](ByteStreamReader* reader) { return ReadReply(*serializer_, reader); });
    if (!reply) {
        return false;
    }
    // Checked after decoding, so a malformed reply gives false even when nobody wants the result.
    if (result == nullptr) {
        return true;
    }
    // A null value is reported as no value. The pointer refers into reply, so it is good only
    // until this function returns.
    const EncodableValue* value = reply->value.IsNull() ? nullptr : &reply->value;
    if (reply->success) {
        if (value != nullptr) {
            result->Success(*value);
        } else {
            result->Success();
        }
    } else if (value != nullptr) {
        result->Error(reply->error_code, reply->error_message, *value);
    } else {
        result->Error(reply->error_code, reply->error_message);
    }
    return true;
}

}  // namespace flutter
