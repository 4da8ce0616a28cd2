#include "service/windows/win32/windows_service_runtime.h"

#include <chrono>
#include <memory>
#include <string>

#include "common/win32/system_error.h"
#include "common/win32/text.h"
#include "service/hub/win32/production_hub.h"
#include "service/windows/event_throttle.h"
#include "service/windows/service_controls.h"
#include "service/windows/service_name.h"
#include "service/windows/service_status.h"
#include "service/windows/win32/windows_event_log.h"
#include "service/windows/win32/windows_port_reservation_system.h"

namespace helper::service {

// The portable code's copies of the SDK's numbers.
static_assert(service_control_stop == SERVICE_CONTROL_STOP);
static_assert(service_control_interrogate == SERVICE_CONTROL_INTERROGATE);
static_assert(no_error == NO_ERROR);
static_assert(error_call_not_implemented == ERROR_CALL_NOT_IMPLEMENTED);
static_assert(starting_row.current_state == SERVICE_START_PENDING);
static_assert(running_row.current_state == SERVICE_RUNNING);
static_assert(running_row.controls_accepted == SERVICE_ACCEPT_STOP);
static_assert(stopping_row.current_state == SERVICE_STOP_PENDING);
static_assert(stopped_row.current_state == SERVICE_STOPPED);
static_assert(error_service_specific_error == ERROR_SERVICE_SPECIFIC_ERROR);

namespace {

// The status protocol through RegisterServiceCtrlHandlerExW and SetServiceStatus.
class WindowsServiceHost final : public ServiceHost {
public:
    CallResult<> register_control_handler(ControlHandlerState& state) override {
        const std::wstring name = utf8_to_utf16(SERVICE_NAME);
        status_handle_ = RegisterServiceCtrlHandlerExW(name.c_str(), on_service_control, &state);
        if (status_handle_ == nullptr)
            return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
        return {};
    }

    CallResult<> report_status(const ServiceStatusRow& row) override {
        SERVICE_STATUS status{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = row.current_state;
        status.dwControlsAccepted = row.controls_accepted;
        status.dwWin32ExitCode = row.win32_exit_code;
        status.dwServiceSpecificExitCode = row.service_specific_exit_code;
        status.dwCheckPoint = row.check_point;
        status.dwWaitHint = row.wait_hint_ms;
        if (!SetServiceStatus(status_handle_, &status))
            return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
        return {};
    }

    std::string describe_error(std::uint32_t code) override { return system_error_text(code); }

private:
    // Owned by the service manager: never closed.
    SERVICE_STATUS_HANDLE status_handle_ = nullptr;
};

// The production hub, whose failed Core launches reach the Event Log. A client that keeps asking
// for a start that keeps failing gets one entry a minute; every failure stays in the hub's log.
// A bind refused by the system names the port's administered reservation when there is one.
HubRun production_hub(ServiceEventLog& events) {
    auto throttle = std::make_shared<EventThrottle>(core_launch_event_interval);
    return [&events, throttle](hub::AsyncRuntime& runtime, hub::OnReady ready,
                               hub::Shutdown shutdown) {
        auto on_launch_failure = [&events, throttle](const std::string& text) {
            if (throttle->admit(std::chrono::steady_clock::now())) {
                events.report(ServiceEvent::core_launch_failed, text);
            }
        };
        auto config = hub::production_hub_config(runtime, on_launch_failure);
        config.administered_reservation = [](std::uint16_t port) {
            return WindowsPortReservationSystem().find_reservation(port).has_value();
        };
        return hub::run_service_until(std::move(config), std::move(ready), std::move(shutdown));
    };
}

}  // namespace

// The start arguments carry nothing the service uses.
void WINAPI ffi_service_main(DWORD, LPWSTR*) {
    // Never destroyed: the dispatcher may still deliver a control after the stopped row, and once
    // it returns, the main thread's exit runs the destructors of statics while this thread may
    // still be in stop_and_join() or abandon_waits().
    static ControlHandlerState* const state = new ControlHandlerState;
    (void)run_windows_service(*state);
}

Result<> run_windows_service(ControlHandlerState& state) {
    WindowsServiceHost host;
    WindowsEventLog events;
    return run_service(host, events, state, create_service_runtime, production_hub(events));
}

DWORD WINAPI on_service_control(DWORD control, DWORD, void*, void* context) {
    return answer_service_control(*static_cast<ControlHandlerState*>(context), control);
}

}  // namespace helper::service
