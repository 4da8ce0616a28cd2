/*
 * Carries out the portable service manager interface with the Windows service, process and
 * registry calls. Texts come in as UTF-8 or UTF-16 and are converted for each call, and failures
 * go back as Windows error numbers. Callers open a manager, then a service through it, and must
 * close both themselves. Changes to an existing service's configuration and security go through
 * the replaceable calls_, while the other operations call Windows directly.
 */
#include "service/windows/win32/windows_service_manager.h"

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "common/win32/executable_path.h"
#include "common/win32/system_error.h"
#include "common/win32/text.h"
#include "common/win32/unique_handle.h"
#include "service/windows/service_state.h"
#include "service/windows/win32/event_source_registration.h"

namespace helper::service {

// The portable code's copies of the SDK's numbers.
static_assert(error_file_not_found == ERROR_FILE_NOT_FOUND);
static_assert(error_invalid_parameter == ERROR_INVALID_PARAMETER);
static_assert(error_broken_pipe == ERROR_BROKEN_PIPE);
static_assert(error_invalid_level == ERROR_INVALID_LEVEL);
static_assert(error_no_data == ERROR_NO_DATA);
static_assert(error_service_already_running == ERROR_SERVICE_ALREADY_RUNNING);
static_assert(error_service_does_not_exist == ERROR_SERVICE_DOES_NOT_EXIST);
static_assert(error_service_cannot_accept_ctrl == ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
static_assert(error_service_not_active == ERROR_SERVICE_NOT_ACTIVE);
static_assert(error_service_marked_for_delete == ERROR_SERVICE_MARKED_FOR_DELETE);
static_assert(sc_manager_connect == SC_MANAGER_CONNECT);
static_assert(sc_manager_create_service == SC_MANAGER_CREATE_SERVICE);
static_assert(service_change_config == SERVICE_CHANGE_CONFIG);
static_assert(service_query_status == SERVICE_QUERY_STATUS);
static_assert(service_start == SERVICE_START);
static_assert(service_stop == SERVICE_STOP);
static_assert(delete_access == DELETE);
static_assert(write_dac_access == WRITE_DAC);
static_assert(write_owner_access == WRITE_OWNER);
static_assert(service_win32_own_process == SERVICE_WIN32_OWN_PROCESS);
static_assert(service_auto_start == SERVICE_AUTO_START);
static_assert(service_error_normal == SERVICE_ERROR_NORMAL);
// query_state() and control_service() return the system's state number unconverted, so these
// values must agree for a caller to read it as a ServiceState. A mismatch stops the build.
static_assert(static_cast<DWORD>(ServiceState::stopped) == SERVICE_STOPPED);
static_assert(static_cast<DWORD>(ServiceState::start_pending) == SERVICE_START_PENDING);
static_assert(static_cast<DWORD>(ServiceState::stop_pending) == SERVICE_STOP_PENDING);
static_assert(static_cast<DWORD>(ServiceState::running) == SERVICE_RUNNING);
static_assert(static_cast<DWORD>(ServiceState::continue_pending) == SERVICE_CONTINUE_PENDING);
static_assert(static_cast<DWORD>(ServiceState::pause_pending) == SERVICE_PAUSE_PENDING);
static_assert(static_cast<DWORD>(ServiceState::paused) == SERVICE_PAUSED);

namespace {

// Handle is an untyped pointer that carries service and process handles alike, so the compiler
// cannot catch a process handle passed here.
SC_HANDLE sc(ServiceManager::Handle handle) { return static_cast<SC_HANDLE>(handle); }

// Must run straight after the failed call, since another system call in between may replace the
// thread's last error.
std::unexpected<std::uint32_t> last_error() {
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
}

// The system call is written as the argument, so it has finished when the body runs and its last
// error is still the current one.
CallResult<> configured(BOOL ok) {
    if (!ok) return last_error();
    return {};
}

CallResult<ServiceManager::Handle> handle_or_error(SC_HANDLE handle) {
    if (handle == nullptr) return last_error();
    return static_cast<ServiceManager::Handle>(handle);
}

// This information level has a fixed size, so one call with the structure itself is enough and
// needed is not looked at.
CallResult<SERVICE_STATUS_PROCESS> query_status(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof(status), &needed)) {
        return last_error();
    }
    return status;
}

}  // namespace

CallResult<ServiceManager::Handle> WindowsServiceManager::open_manager(std::uint32_t access) {
    // The two nulls mean the local machine and its active service database.
    return handle_or_error(OpenSCManagerW(nullptr, nullptr, access));
}

CallResult<ServiceManager::Handle> WindowsServiceManager::open_service(Handle manager,
                                                                       std::string_view name,
                                                                       std::uint32_t access) {
    const std::wstring wide_name = utf8_to_utf16(name);
    return handle_or_error(OpenServiceW(sc(manager), wide_name.c_str(), access));
}

CallResult<ServiceManager::Handle> WindowsServiceManager::create_service(
    Handle manager, const ServiceRegistration& registration) {
    const std::wstring name = utf8_to_utf16(registration.name);
    const std::wstring display_name = utf8_to_utf16(registration.display_name);
    const std::wstring image_path(registration.image_path.begin(), registration.image_path.end());
    // No group, tag, dependencies or password; a null account is LocalSystem.
    return handle_or_error(CreateServiceW(
        sc(manager), name.c_str(), display_name.c_str(), registration.desired_access,
        registration.service_type, registration.start_type, registration.error_control,
        image_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The open handle says which service is meant, so the registration's name and desired_access are
// not used here. The handle must have been opened with the right to change the configuration.
CallResult<> WindowsServiceManager::change_service(Handle service,
                                                   const ServiceRegistration& registration) {
    const std::wstring display_name = utf8_to_utf16(registration.display_name);
    const std::wstring image_path(registration.image_path.begin(), registration.image_path.end());
    // Empty texts clear the group and the dependencies (null would keep them); LocalSystem takes
    // an empty password.
    const wchar_t no_dependencies[2] = {L'\0', L'\0'};
    // The dependencies are a list of strings ended by an extra null, hence the array of two nulls
    // for an empty list. The null before it asks for no tag.
    if (!calls_.change_registration(sc(service), registration.service_type,
                                    registration.start_type, registration.error_control,
                                    image_path.c_str(), L"", nullptr, no_dependencies,
                                    L"LocalSystem", L"", display_name.c_str())) {
        return last_error();
    }
    return {};
}

// Success means that the start was begun, not that the service is running; query_state() shows how
// it goes on.
CallResult<> WindowsServiceManager::start_service(Handle service) {
    if (!StartServiceW(sc(service), 0, nullptr)) return last_error();
    return {};
}

// Returns the state the service reported on taking the control. After a stop this may still be
// stop_pending, so a caller that needs the service stopped has to go on asking.
CallResult<std::uint32_t> WindowsServiceManager::control_service(Handle service,
                                                                 std::uint32_t control) {
    SERVICE_STATUS status{};
    if (!ControlService(sc(service), control, &status)) return last_error();
    return status.dwCurrentState;
}

CallResult<std::uint32_t> WindowsServiceManager::query_state(Handle service) {
    const auto status = query_status(sc(service));
    if (!status) return std::unexpected(status.error());
    return status->dwCurrentState;
}

// The id is 0 when the service has no process, which is a success here and not an error. An id can
// be reused once its process ends, so it should be opened soon.
CallResult<std::uint32_t> WindowsServiceManager::query_process_id(Handle service) {
    const auto status = query_status(sc(service));
    if (!status) return std::unexpected(status.error());
    return status->dwProcessId;
}

// Windows only marks the service for deletion. It disappears once it has stopped and all open
// handles to it are closed, including the one passed here.
CallResult<> WindowsServiceManager::delete_service(Handle service) {
    if (!DeleteService(sc(service))) return last_error();
    return {};
}

// For manager and service handles only; those from open_process() need close_process(), as Windows
// closes the two kinds with different functions.
void WindowsServiceManager::close(Handle handle) { CloseServiceHandle(sc(handle)); }

CallResult<> WindowsServiceManager::set_security(Handle service, std::string_view descriptor) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(utf8_to_utf16(descriptor).c_str(),
                                                              SDDL_REVISION_1, &raw, nullptr)) {
        return last_error();
    }
    // Windows allocated the descriptor with LocalAlloc, so it is freed on return. That happens
    // after configured() has built the result, so freeing cannot disturb the error it read.
    const UniqueLocal owned(raw);
    // Only the owner and the access list are applied; a group or audit list in the descriptor has
    // no effect. The service handle needs both WRITE_OWNER and WRITE_DAC.
    return configured(calls_.set_security(
        sc(service), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, raw));
}

CallResult<ServiceManager::Handle> WindowsServiceManager::open_process(std::uint32_t pid) {
    // SYNCHRONIZE allows waiting for the process to end and nothing more, which is all
    // wait_for_process() needs.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return last_error();
    return process;
}

// True means the process has ended and false that the limit passed first; a failed wait is an
// error, so the caller can tell it from a process that is still running.
CallResult<bool> WindowsServiceManager::wait_for_process(Handle process,
                                                         std::chrono::milliseconds limit) {
    switch (WaitForSingleObject(process, static_cast<DWORD>(limit.count()))) {
        case WAIT_OBJECT_0:
            return true;
        case WAIT_TIMEOUT:
            return false;
        default:
            break;
    }
    return last_error();
}

void WindowsServiceManager::close_process(Handle process) { CloseHandle(process); }

CallResult<> WindowsServiceManager::set_description(Handle service, std::string_view description) {
    // The structure takes a pointer to writable text, so the string is not const. It must live
    // until the call has returned.
    std::wstring text = utf8_to_utf16(description);
    SERVICE_DESCRIPTIONW info{text.data()};
    return configured(calls_.change_config(sc(service), SERVICE_CONFIG_DESCRIPTION, &info));
}

CallResult<> WindowsServiceManager::set_failure_actions(Handle service,
                                                        const FailureActions& actions) {
    std::vector<SC_ACTION> restarts;
    // Each delay becomes one restart, used in order for the first, second and later failures;
    // Windows repeats the last one after that. SC_ACTION counts in milliseconds.
    for (const auto delay : actions.restart_delays) {
        restarts.push_back(SC_ACTION{SC_ACTION_RESTART, static_cast<DWORD>(delay.count())});
    }
    // A null reboot message and command leave them as they are: none, on a new registration.
    SERVICE_FAILURE_ACTIONSW info{};
    // Windows reads this period in seconds, unlike the delays above. After that long without a
    // failure the count starts again at the first action.
    info.dwResetPeriod = static_cast<DWORD>(actions.reset_period.count());
    info.cActions = static_cast<DWORD>(restarts.size());
    info.lpsaActions = restarts.data();
    return configured(calls_.change_config(sc(service), SERVICE_CONFIG_FAILURE_ACTIONS, &info));
}

// With the flag set, the failure actions also run when the service reports that it stopped with an
// error code. Without it they run only when the process ends without reporting a stop.
CallResult<> WindowsServiceManager::set_failure_actions_flag(Handle service, bool on_error_exit) {
    SERVICE_FAILURE_ACTIONS_FLAG info{on_error_exit ? TRUE : FALSE};
    return configured(
        calls_.change_config(sc(service), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &info));
}

CallResult<> WindowsServiceManager::register_event_source(std::string_view name,
                                                          std::u16string_view message_file) {
    return register_application_event_source(name, message_file);
}

CallResult<> WindowsServiceManager::remove_event_source(std::string_view name) {
    return remove_application_event_source(name);
}

CallResult<std::u16string> WindowsServiceManager::executable_path() {
    const auto path = current_executable_path();
    if (!path) return std::unexpected(path.error());
    // Both character types are 16 bits wide on Windows, so the copy is unit for unit and keeps
    // surrogate pairs whole.
    return std::u16string(path->begin(), path->end());
}

std::string WindowsServiceManager::describe_error(std::uint32_t code) {
    return system_error_text(code);
}

// The steady clock does not jump when the system time is changed, so deadlines measured with it
// hold.
std::chrono::steady_clock::time_point WindowsServiceManager::now() {
    return std::chrono::steady_clock::now();
}

void WindowsServiceManager::sleep(std::chrono::milliseconds duration) {
    Sleep(static_cast<DWORD>(duration.count()));
}

}  // namespace helper::service
