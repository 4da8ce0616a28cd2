#pragma once

#include <cstdint>

namespace helper::service {

// The control codes the helper sends to its service or answers in it, as the SDK numbers them
// (win32/windows_service_runtime.cpp pins them to its names).
inline constexpr std::uint32_t service_control_stop = 1;
inline constexpr std::uint32_t service_control_interrogate = 4;

}  // namespace helper::service
