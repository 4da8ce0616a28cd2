#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/method_call.h"
#include "flutter/method_codec.h"
#include "flutter/method_result.h"
#include "flutter/standard_codec_serializer.h"

namespace flutter {

// Method calls as two values (name, arguments); replies as an envelope: 0 and the result, or 1,
// code, message and details; an empty reply for a method nobody implements.
class StandardMethodCodec : public MethodCodec<EncodableValue> {
public:
    // One codec per serializer for the life of the process; null selects the standard serializer.
    static const StandardMethodCodec& GetInstance(
        const StandardCodecSerializer* serializer = nullptr);

    ~StandardMethodCodec() override;

protected:
    std::unique_ptr<MethodCall<EncodableValue>> DecodeMethodCallInternal(
        const uint8_t* message, size_t message_size) const override;
    std::unique_ptr<std::vector<uint8_t>> EncodeMethodCallInternal(
        const MethodCall<EncodableValue>& method_call) const override;
    std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelopeInternal(
        const EncodableValue* result) const override;
    std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelopeInternal(
        const std::string& error_code, const std::string& error_message,
        const EncodableValue* error_details) const override;
    bool DecodeAndProcessResponseEnvelopeInternal(
        const uint8_t* response, size_t response_size,
        MethodResult<EncodableValue>* result) const override;

private:
    explicit StandardMethodCodec(const StandardCodecSerializer* serializer);

    const StandardCodecSerializer* serializer_;
};

}  // namespace flutter
