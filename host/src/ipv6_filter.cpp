/*
 * Accepts an IPv6 address in text form when it starts with 2409: and its second group lies between
 * 8000 and 8fff, judging by the characters without parsing the rest of the address.
 */
#include "ipv6_filter.h"

#include <cstddef>
#include <optional>

namespace {

// Digits only, so the address's letter case cannot matter in it.
constexpr std::string_view kPrefix = "2409:";
constexpr std::size_t kMaxGroupDigits = 4;

std::optional<unsigned> HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

bool MatchesIpv6Filter(std::string_view address_text) {
    // Drops a zone suffix such as %12; without a '%', find returns npos and the whole text is
    // kept.
    const std::string_view address = address_text.substr(0, address_text.find('%'));
    if (address.size() < kPrefix.size() + 1 || !address.starts_with(kPrefix)) {
        return false;
    }
    const std::size_t group_end = address.find(':', kPrefix.size());
    const std::string_view second_group = address.substr(
        kPrefix.size(),
        group_end == std::string_view::npos ? std::string_view::npos : group_end - kPrefix.size());
    // The group is empty when "::" follows the prefix, as in 2409::1.
    if (second_group.empty() || second_group.size() > kMaxGroupDigits) {
        return false;
    }
    unsigned value = 0;
    for (const char c : second_group) {
        const std::optional<unsigned> digit = HexDigitValue(c);
        if (!digit) {
            return false;
        }
        value = value * 16 + *digit;
    }
    // Leading zeros are omitted in text, so the number is tested, not the first character: 8a1e
    // gives 8 and passes, 800 gives 0 and fails.
    return (value >> 12) == 0x8;
}
