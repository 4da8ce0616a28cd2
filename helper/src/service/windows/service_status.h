#pragma once

#include <cstdint>

namespace helper::service {

// Why a service stopped on an error: the service-specific exit code that its stopped row carries
// beside ERROR_SERVICE_SPECIFIC_ERROR, one per failure class.
enum class ServiceFailure : std::uint32_t {
    runtime = 1,       // the asynchronous runtime could not be created
    bind = 2,          // the hub could not open its listener (the port is taken, say)
    ready_report = 3,  // the running row could not be reported
    hub = 4,           // the hub failed after it was serving, or threw
};

// Win32 exit code of a stop on an error: the service-specific code says which.
inline constexpr std::uint32_t error_service_specific_error = 1066;

// One status report to the service manager. Every report is of an own-process service; pending
// rows keep checkpoint 1 and are never repeated. The states, the accepted control and the exit
// code are the SDK's numbers (pinned in win32/windows_service_runtime.cpp).
struct ServiceStatusRow {
    std::uint32_t current_state = 0;
    std::uint32_t controls_accepted = 0;
    std::uint32_t win32_exit_code = 0;
    std::uint32_t check_point = 0;
    std::uint32_t wait_hint_ms = 0;
    std::uint32_t service_specific_exit_code = 0;

    bool operator==(const ServiceStatusRow&) const = default;
};

inline constexpr ServiceStatusRow starting_row{2, 0, 0, 1, 10'000};
// Stop is the only control accepted: no pause, no shutdown or pre-shutdown notice.
inline constexpr ServiceStatusRow running_row{4, 1, 0, 0, 0};
inline constexpr ServiceStatusRow stopping_row{3, 0, 0, 1, 10'000};
inline constexpr ServiceStatusRow stopped_row{1, 0, 0, 0, 0};
inline constexpr ServiceStatusRow failed_row(ServiceFailure failure) {
    return ServiceStatusRow{.current_state = 1,
                            .win32_exit_code = error_service_specific_error,
                            .service_specific_exit_code = static_cast<std::uint32_t>(failure)};
}

}  // namespace helper::service
