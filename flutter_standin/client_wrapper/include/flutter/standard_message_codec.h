#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/message_codec.h"
#include "flutter/standard_codec_serializer.h"

namespace flutter {

// One EncodableValue per message, in the standard binary form.
class StandardMessageCodec : public MessageCodec<EncodableValue> {
public:
    // One codec per serializer for the life of the process; null selects the standard serializer.
    static const StandardMessageCodec& GetInstance(
        const StandardCodecSerializer* serializer = nullptr);

    ~StandardMessageCodec() override;

protected:
    std::unique_ptr<EncodableValue> DecodeMessageInternal(const uint8_t* binary_message,
                                                          size_t message_size) const override;
    std::unique_ptr<std::vector<uint8_t>> EncodeMessageInternal(
        const EncodableValue& message) const override;

private:
    explicit StandardMessageCodec(const StandardCodecSerializer* serializer);

    const StandardCodecSerializer* serializer_;
};

}  // namespace flutter
