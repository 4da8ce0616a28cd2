#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/call_result.h"
#include "service/windows/port_reservation_system.h"
#include "service/windows/service_controls.h"
#include "service/windows/service_events.h"

namespace helper::service {

// The numbers below are the SDK's; win32/windows_service_manager.cpp pins them to its names.

// Windows error codes that the service manager's callers treat as outcomes, not failures.
inline constexpr std::uint32_t error_file_not_found = 2;
inline constexpr std::uint32_t error_invalid_parameter = 87;  // OpenProcess: no such process
inline constexpr std::uint32_t error_broken_pipe = 109;
inline constexpr std::uint32_t error_invalid_level = 124;
inline constexpr std::uint32_t error_no_data = 232;
inline constexpr std::uint32_t error_service_already_running = 1056;
inline constexpr std::uint32_t error_service_does_not_exist = 1060;
inline constexpr std::uint32_t error_service_cannot_accept_ctrl = 1061;
inline constexpr std::uint32_t error_service_not_active = 1062;
inline constexpr std::uint32_t error_service_marked_for_delete = 1072;

// Access rights the callers ask for.
inline constexpr std::uint32_t sc_manager_connect = 0x0001;
inline constexpr std::uint32_t sc_manager_create_service = 0x0002;
inline constexpr std::uint32_t service_change_config = 0x0002;
inline constexpr std::uint32_t service_query_status = 0x0004;
inline constexpr std::uint32_t service_start = 0x0010;
inline constexpr std::uint32_t service_stop = 0x0020;
inline constexpr std::uint32_t delete_access = 0x10000;  // the standard right DELETE
inline constexpr std::uint32_t write_dac_access = 0x40000;
inline constexpr std::uint32_t write_owner_access = 0x80000;

// Registration values.
inline constexpr std::uint32_t service_win32_own_process = 0x10;
inline constexpr std::uint32_t service_auto_start = 2;
inline constexpr std::uint32_t service_error_normal = 1;

// What CreateServiceW is given, and ChangeServiceConfigW when a registration is updated in place:
// no load order group, tag or dependencies, the account LocalSystem and no password (the update
// clears whatever else a registration was given since).
struct ServiceRegistration {
    std::string_view name;
    std::string_view display_name;
    std::uint32_t desired_access = 0;
    std::uint32_t service_type = 0;
    std::uint32_t start_type = 0;
    std::uint32_t error_control = 0;
    std::u16string image_path;

    bool operator==(const ServiceRegistration&) const = default;
};

// What the service manager does when the service fails: it restarts the service after each delay
// in turn (the last one for every later failure), and counts afresh after `reset_period` without
// a failure.
struct FailureActions {
    std::chrono::seconds reset_period{0};
    std::vector<std::chrono::milliseconds> restart_delays;

    bool operator==(const FailureActions&) const = default;
};

// The service manager calls that installation and removal make, the registration of the
// service's Event Log source, and the clock their waits use. The Windows implementation forwards
// to advapi32; tests substitute a scripted one.
class ServiceManager {
public:
    using Handle = void*;  // null is no handle

    virtual ~ServiceManager() = default;

    virtual CallResult<Handle> open_manager(std::uint32_t access) = 0;
    virtual CallResult<Handle> open_service(Handle manager, std::string_view name,
                                            std::uint32_t access) = 0;
    virtual CallResult<Handle> create_service(Handle manager,
                                              const ServiceRegistration& registration) = 0;
    // Gives an existing service the registration's values (all but its name and the access).
    virtual CallResult<> change_service(Handle service,
                                        const ServiceRegistration& registration) = 0;
    virtual CallResult<> start_service(Handle service) = 0;
    // On success: the current-state value of the status that the call returned.
    virtual CallResult<std::uint32_t> control_service(Handle service, std::uint32_t control) = 0;
    // The current-state value of QueryServiceStatusEx's process status.
    virtual CallResult<std::uint32_t> query_state(Handle service) = 0;
    virtual CallResult<> delete_service(Handle service) = 0;
    virtual void close(Handle handle) = 0;
    // Gives the service the owner and access list of a security descriptor written in SDDL.
    virtual CallResult<> set_security(Handle service, std::string_view descriptor) = 0;

    // The process of QueryServiceStatusEx's process status; 0 while the service has none.
    virtual CallResult<std::uint32_t> query_process_id(Handle service) = 0;
    // A process, opened to wait for its end; error_invalid_parameter when none has that ID.
    virtual CallResult<Handle> open_process(std::uint32_t pid) = 0;
    // Waits up to `limit` for the process to end: true once it has.
    virtual CallResult<bool> wait_for_process(Handle process, std::chrono::milliseconds limit) = 0;
    virtual void close_process(Handle process) = 0;

    // SERVICE_CONFIG_DESCRIPTION, SERVICE_CONFIG_FAILURE_ACTIONS and
    // SERVICE_CONFIG_FAILURE_ACTIONS_FLAG (whether a stop with a non-zero exit code counts as a
    // failure, as a crash does).
    virtual CallResult<> set_description(Handle service, std::string_view description) = 0;
    virtual CallResult<> set_failure_actions(Handle service, const FailureActions& actions) = 0;
    virtual CallResult<> set_failure_actions_flag(Handle service, bool on_error_exit) = 0;

    // The source `name` of the Application event log, whose messages are in `message_file`; its
    // removal fails with error_file_not_found when there is none.
    virtual CallResult<> register_event_source(std::string_view name,
                                               std::u16string_view message_file) = 0;
    virtual CallResult<> remove_event_source(std::string_view name) = 0;

    virtual CallResult<std::u16string> executable_path() = 0;
    // The text of a Windows error code: the system's message, then " (os error N)".
    virtual std::string describe_error(std::uint32_t code) = 0;

    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleep(std::chrono::milliseconds duration) = 0;

    // The reservation of the hub's port that install makes and uninstall deletes
    // (hub_port_reservation.h), and the Event Log that their warnings about it go to.
    virtual PortReservationSystem& port_reservations() = 0;
    virtual ServiceEventLog& event_log() = 0;
};

// Owns one handle from a ServiceManager and closes it through that manager.
class OwnedServiceHandle {
public:
    OwnedServiceHandle(ServiceManager& manager, ServiceManager::Handle handle)
        : manager_(&manager), handle_(handle) {}
    OwnedServiceHandle(const OwnedServiceHandle&) = delete;
    OwnedServiceHandle& operator=(const OwnedServiceHandle&) = delete;
    OwnedServiceHandle(OwnedServiceHandle&& other) noexcept
        : manager_(other.manager_), handle_(std::exchange(other.handle_, nullptr)) {}
    OwnedServiceHandle& operator=(OwnedServiceHandle&&) = delete;
    ~OwnedServiceHandle() { reset(); }

    ServiceManager::Handle get() const { return handle_; }
    void reset() {
        if (handle_ != nullptr) manager_->close(std::exchange(handle_, nullptr));
    }

private:
    ServiceManager* manager_;
    ServiceManager::Handle handle_;
};

}  // namespace helper::service
