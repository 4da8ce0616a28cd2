#pragma once

#include <windows.h>

#include "service/windows/service_manager.h"
#include "service/windows/win32/windows_event_log.h"
#include "service/windows/win32/windows_port_reservation_system.h"

namespace helper::service {

// The configuration calls. Wine's service manager keeps no failure actions and refuses their flag,
// an update's cleared group and dependencies leave no trace there, and it keeps no security
// descriptor of a service, so tests replace them to see what a service manager is given.
struct ServiceConfigCalls {
    decltype(&ChangeServiceConfig2W) change_config = ChangeServiceConfig2W;
    decltype(&ChangeServiceConfigW) change_registration = ChangeServiceConfigW;
    decltype(&SetServiceObjectSecurity) set_security = SetServiceObjectSecurity;
};

// The service manager of the local machine through advapi32, with the steady clock and Sleep,
// the port's reservation through iphlpapi and the Event Log.
class WindowsServiceManager final : public ServiceManager {
public:
    explicit WindowsServiceManager(ServiceConfigCalls calls = {}) : calls_(calls) {}

    CallResult<Handle> open_manager(std::uint32_t access) override;
    CallResult<Handle> open_service(Handle manager, std::string_view name,
                                    std::uint32_t access) override;
    CallResult<Handle> create_service(Handle manager,
                                      const ServiceRegistration& registration) override;
    CallResult<> change_service(Handle service, const ServiceRegistration& registration) override;
    CallResult<> start_service(Handle service) override;
    CallResult<std::uint32_t> control_service(Handle service, std::uint32_t control) override;
    CallResult<std::uint32_t> query_state(Handle service) override;
    CallResult<> delete_service(Handle service) override;
    void close(Handle handle) override;
    CallResult<> set_security(Handle service, std::string_view descriptor) override;

    CallResult<std::uint32_t> query_process_id(Handle service) override;
    CallResult<Handle> open_process(std::uint32_t pid) override;
    CallResult<bool> wait_for_process(Handle process, std::chrono::milliseconds limit) override;
    void close_process(Handle process) override;

    CallResult<> set_description(Handle service, std::string_view description) override;
    CallResult<> set_failure_actions(Handle service, const FailureActions& actions) override;
    CallResult<> set_failure_actions_flag(Handle service, bool on_error_exit) override;
    CallResult<> register_event_source(std::string_view name,
                                       std::u16string_view message_file) override;
    CallResult<> remove_event_source(std::string_view name) override;

    CallResult<std::u16string> executable_path() override;
    std::string describe_error(std::uint32_t code) override;

    std::chrono::steady_clock::time_point now() override;
    void sleep(std::chrono::milliseconds duration) override;

    PortReservationSystem& port_reservations() override { return port_reservations_; }
    ServiceEventLog& event_log() override { return event_log_; }

private:
    ServiceConfigCalls calls_;
    WindowsPortReservationSystem port_reservations_;
    WindowsEventLog event_log_;
};

}  // namespace helper::service
