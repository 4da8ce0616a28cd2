/*
 * Converts between the raw number of a service status, the ServiceState enum and its display name;
 * out-of-range numbers become an error, so a converted state is one of the seven named ones.
 */
#include "service/windows/service_state.h"

#include <string>

namespace helper::service {

Result<ServiceState> service_state_from_value(std::uint32_t value) {
    // The enumerators run from 1 to 7 without a gap, so this range check covers them all: 0 and 8
    // are refused.
    if (value < 1 || value > 7) {
        return std::unexpected(
            ErrorChain{"invalid service status value",
                       {"invalid unsigned integer for the target type: " + std::to_string(value)}});
    }
    return static_cast<ServiceState>(value);
}

std::string_view service_state_name(ServiceState state) {
    switch (state) {
        case ServiceState::stopped:
            return "Stopped";
        case ServiceState::start_pending:
            return "StartPending";
        case ServiceState::stop_pending:
            return "StopPending";
        case ServiceState::running:
            return "Running";
        case ServiceState::continue_pending:
            return "ContinuePending";
        case ServiceState::pause_pending:
            return "PausePending";
        case ServiceState::paused:
            return "Paused";
    }
    // Reached only by a state cast from a number without an enumerator.
    return "Unknown";
}

}  // namespace helper::service
