#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "service/place/place_decision.h"

namespace helper::place {

// An account's name for the report, from its SID.
using AccountName = std::function<std::string(std::string_view sid)>;

// The rights in `rights`, named as the security dialogs name them, in the order of their bits.
std::string describe_rights(std::uint32_t rights);

// What the report says of a refusal: the place, and what about it fails.
std::string describe_refusal(const PlaceRefusal& refusal, const AccountName& account_name);

// The report's first line: the folder not installed from, and what to do instead.
std::string refusal_advice(std::u16string_view folder);

}  // namespace helper::place
