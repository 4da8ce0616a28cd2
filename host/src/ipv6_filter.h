#pragma once

#include <string_view>

// True for an IPv6 address text (as inet_ntop writes it, a "%zone" suffix allowed) inside
// 2409:8000::/20 whose second group is written with four digits.
bool MatchesIpv6Filter(std::string_view address_text);
