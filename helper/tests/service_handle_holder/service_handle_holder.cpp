// A Windows test tool for the end-to-end tests: opens the helper service with SERVICE_QUERY_STATUS,
// prints "holding" and keeps the handle open until standard input ends, so a deletion stays
// pending meanwhile. Exit status 0, or 1 with the Windows error code on standard error.
#include <windows.h>

#include <cstdio>

#include "common/win32/unique_handle.h"

namespace {

int report_failure(const char* step) {
    const DWORD code = GetLastError();
    std::fprintf(stderr, "%s failed: %lu\n", step, static_cast<unsigned long>(code));
    return 1;
}

void wait_for_stdin_end() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
}

}  // namespace

int main() {
    helper::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return report_failure("open service manager");
    helper::UniqueServiceHandle service(
        OpenServiceW(manager.get(), L"NimbrelHelperService", SERVICE_QUERY_STATUS));
    if (!service) return report_failure("open service");
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    wait_for_stdin_end();
    return 0;
}
