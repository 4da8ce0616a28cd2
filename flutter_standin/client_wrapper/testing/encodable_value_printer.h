// GoogleTest prints an EncodableValue through this (found by argument-dependent lookup), so a
// failed comparison shows the values. Include it in every test that compares them.
#pragma once

#include <ostream>
#include <sstream>

#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"

namespace flutter {

// Readable failures: a value shows as its encoding.
inline void PrintTo(const EncodableValue& value, std::ostream* out) {
    if (std::holds_alternative<CustomEncodableValue>(value)) {
        *out << "<custom value>";
        return;
    }
    const auto encoded = StandardMessageCodec::GetInstance().EncodeMessage(value);
    std::ostringstream hex;
    hex << std::hex;
    for (const uint8_t byte : *encoded) {
        hex << (byte < 16 ? " 0" : " ") << static_cast<int>(byte);
    }
    *out << "encoded as" << hex.str();
}

}  // namespace flutter
