#pragma once

#include <cstdint>

namespace helper::hub {

// The hub's TCP port on 127.0.0.1. The user interface knows no other, so `helper install` also
// keeps it out of the ranges the system reserves for itself.
inline constexpr std::uint16_t hub_port = 47890;

}  // namespace helper::hub
