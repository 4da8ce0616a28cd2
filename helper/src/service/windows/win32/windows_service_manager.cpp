#include "service/windows/win32/windows_service_manager.h"

#include <windows.h>

#include <string>

#include "common/win32/executable_path.h"
#include "common/win32/system_error.h"
#include "common/win32/text.h"

namespace helper::service {
namespace {

SC_HANDLE sc(ServiceManager::Handle handle) { return static_cast<SC_HANDLE>(handle); }

std::unexpected<std::uint32_t> last_error() {
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
}

CallResult<ServiceManager::Handle> handle_or_error(SC_HANDLE handle) {
    if (handle == nullptr) return last_error();
    return static_cast<ServiceManager::Handle>(handle);
}

}  // namespace

CallResult<ServiceManager::Handle> WindowsServiceManager::open_manager(std::uint32_t access) {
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

CallResult<> WindowsServiceManager::start_service(Handle service) {
    if (!StartServiceW(sc(service), 0, nullptr)) return last_error();
    return {};
}

CallResult<std::uint32_t> WindowsServiceManager::control_service(Handle service,
                                                                 std::uint32_t control) {
    SERVICE_STATUS status{};
    if (!ControlService(sc(service), control, &status)) return last_error();
    return status.dwCurrentState;
}

CallResult<std::uint32_t> WindowsServiceManager::query_state(Handle service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(sc(service), SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof(status), &needed)) {
        return last_error();
    }
    return status.dwCurrentState;
}

CallResult<> WindowsServiceManager::delete_service(Handle service) {
    if (!DeleteService(sc(service))) return last_error();
    return {};
}

void WindowsServiceManager::close(Handle handle) { CloseServiceHandle(sc(handle)); }

CallResult<std::u16string> WindowsServiceManager::executable_path() {
    const auto path = current_executable_path();
    if (!path) return std::unexpected(path.error());
    return std::u16string(path->begin(), path->end());
}

std::string WindowsServiceManager::describe_error(std::uint32_t code) {
    return system_error_text(code);
}

std::chrono::steady_clock::time_point WindowsServiceManager::now() {
    return std::chrono::steady_clock::now();
}

void WindowsServiceManager::sleep(std::chrono::milliseconds duration) {
    Sleep(static_cast<DWORD>(duration.count()));
}

}  // namespace helper::service
