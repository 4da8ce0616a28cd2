#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace helper {

// Lower case for A-Z only; every other byte stays as it is (protocol names, hex digits).
std::string ascii_lower(std::string_view text);

// Equal when both have the same length and differ at most in the letter case of A-Z.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Two lower-case hexadecimal digits per byte (digests, raw bytes in logs).
std::string lower_hex(std::span<const std::uint8_t> bytes);

// UTF-8 with every ill-formed sequence replaced by U+FFFD, one replacement per maximal subpart
// (the Unicode and WHATWG rule).
std::string repair_utf8(std::string_view bytes);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// UTF-8 to UTF-16; ill-formed sequences become U+FFFD.
std::u16string utf16_from_utf8(std::string_view bytes);

}  // namespace helper
