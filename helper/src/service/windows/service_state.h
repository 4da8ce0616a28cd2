#pragma once

#include <cstdint>
#include <string_view>

#include "common/error_chain.h"

namespace helper::service {

// The values of a service status's current state, as the SDK numbers them (pinned in
// win32/windows_service_manager.cpp).
enum class ServiceState : std::uint32_t {
    stopped = 1,
    start_pending = 2,
    stop_pending = 3,
    running = 4,
    continue_pending = 5,
    pause_pending = 6,
    paused = 7,
};

// The state a status answer reports; a value outside 1 to 7 is the invalid-state error.
Result<ServiceState> service_state_from_value(std::uint32_t value);

// The state's name in time-out messages ("StartPending").
std::string_view service_state_name(ServiceState state);

}  // namespace helper::service
