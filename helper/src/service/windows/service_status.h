#pragma once

#include <cstdint>

namespace helper::service {

// One status report to the service manager. Every report is of an own-process service with a
// service-specific exit code of 0; pending rows keep checkpoint 1 and are never repeated. The
// states and the accepted control are the SDK's numbers (pinned in
// win32/windows_service_runtime.cpp).
struct ServiceStatusRow {
    std::uint32_t current_state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint_ms = 0;

    bool operator==(const ServiceStatusRow&) const = default;
};

inline constexpr ServiceStatusRow starting_row{2, 0, 0, 1, 10'000};
// Stop is the only control accepted: no pause, no shutdown or pre-shutdown notice.
inline constexpr ServiceStatusRow running_row{4, 1, 0, 0, 0};
inline constexpr ServiceStatusRow stopping_row{3, 0, 0, 1, 10'000};
inline constexpr ServiceStatusRow stopped_row(bool run_failed) {
    return ServiceStatusRow{1, 0, run_failed ? 1u : 0u, 0, 0};
}

}  // namespace helper::service
