/*
 * Lets codec tests state expected bytes as hex text and read their failures in the same form. Hex
 * turns text into bytes, and PrintTo, which GoogleTest picks up by its name, prints a value as its
 * standard encoding.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/standard_message_codec.h"

namespace flutter {

// "07 02 68 69" -> {7, 2, 0x68, 0x69}; white space is ignored.
inline std::vector<uint8_t> Hex(std::string_view text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (const char c : text) {
        if (c != ' ' && c != '\n') {
            digits.push_back(c);
        }
    }
    // Digits are taken in pairs; an odd last one is dropped, so "07 0" gives {7}.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Readable failures: a value shows as its encoding.
inline void PrintTo(const EncodableValue& value, std::ostream* out) {
    // A custom value has no standard encoding to show, so it must not reach the codec.
    if (std::holds_alternative<CustomEncodableValue>(value)) {
        *out << "<custom value>";
        return;
    }
    const auto encoded = StandardMessageCodec::GetInstance().EncodeMessage(value);
    std::ostringstream hex;
    hex << std::hex;
    for (const uint8_t byte : *encoded) {
        // Pads to two digits: 7 prints as " 07".
        hex << (byte < 16 ? " 0" : " ") << static_cast<int>(byte);
    }
    *out << "encoded as" << hex.str();
}

}  // namespace flutter
