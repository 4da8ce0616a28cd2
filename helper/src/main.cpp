/*
 * Splits the process's command line, takes a mode from it and installs, uninstalls or runs the
 * service. Errors from the arguments and from the chosen mode end up in one Result, so main has a
 * single place that writes the report and returns 1; success returns 0.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "common/error_chain.h"
#include "common/win32/system_error.h"
#include "common/win32/text.h"
#include "service/place/win32/windows_place_system.h"
#include "service/windows/command_line.h"
#include "service/windows/error_report.h"
#include "service/windows/service_installer.h"
#include "service/windows/service_name.h"
#include "service/windows/win32/standard_error.h"
#include "service/windows/win32/windows_service_manager.h"
#include "service/windows/win32/windows_service_runtime.h"

namespace {

using helper::Result;
using namespace helper::service;

std::string executable_path_utf8() {
    WindowsServiceManager scm;
    const auto path = scm.executable_path();
    // A failed look-up gives an empty string, not an error.
    if (!path) return {};
    return helper::utf16_to_utf8_lossy(std::wstring(path->begin(), path->end()));
}

// Blocks for the life of the service; fails at once when not started by the service manager.
Result<> run_service_dispatcher() {
    // A named local, because the table needs a mutable pointer that stays valid until the
    // dispatcher returns.
    std::wstring name = helper::utf8_to_utf16(SERVICE_NAME);
    const SERVICE_TABLE_ENTRYW table[] = {
        {name.data(), ffi_service_main},
        {nullptr, nullptr},
    };
    if (!StartServiceCtrlDispatcherW(table)) {
        // Read before the message is built, since later calls may overwrite the thread's last
        // error.
        const DWORD code = GetLastError();
        return std::unexpected(helper::winapi_call_error(helper::system_error_text(code)));
    }
    return {};
}

Result<> run_mode(HelperMode mode) {
    WindowsServiceManager scm;
    switch (mode) {
        case HelperMode::install:
            return install_service(scm, *helper::place::make_windows_place_system());
        case HelperMode::uninstall:
            return uninstall_service(scm);
        case HelperMode::service:
            break;
    }
    return run_service_dispatcher();
}

}  // namespace

int main() {
    // The path function is passed uncalled, so the look-up happens only if the splitter asks for
    // it.
    const std::vector<std::string> arguments =
        split_command_line(helper::utf16_to_utf8_lossy(GetCommandLineW()), executable_path_utf8);
    const auto mode = helper_mode_from_arguments(arguments);
    const Result<> outcome = mode ? run_mode(*mode) : Result<>(std::unexpected(mode.error()));
    if (!outcome) {
        write_standard_error(render_error_report(outcome.error()));
        return 1;
    }
    return 0;
}
