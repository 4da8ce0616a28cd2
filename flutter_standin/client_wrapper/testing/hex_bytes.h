// Byte strings for codec tests, written as hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace flutter
