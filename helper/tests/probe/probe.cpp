// A Windows test tool for the end-to-end tests, run under Wine beside the hub:
//   probe hold-write <path>  opens the file for writing (others may only read), prints "holding",
//                            keeps it open until standard input ends
//   probe watch-exit <pid>   opens the process, prints "watching", prints "exit <code>" once it
//   ends probe hold-service <name> opens the service for querying, prints "holding", keeps the
//   handle
//                            open until standard input ends (a deletion stays pending meanwhile)
// Exit status 0, or 1 (with the Windows error code on standard error) when the open fails.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "common/win32/unique_handle.h"

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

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

int hold_write(const wchar_t* path) {
    helper::UniqueFileHandle file(CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return report_failure("open for writing");
    say("holding");
    wait_for_stdin_end();
    return 0;
}

int hold_service(const wchar_t* name) {
    helper::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return report_failure("open service manager");
    helper::UniqueServiceHandle service(OpenServiceW(manager.get(), name, SERVICE_QUERY_STATUS));
    if (!service) return report_failure("open service");
    say("holding");
    wait_for_stdin_end();
    return 0;
}

int watch_exit(const wchar_t* pid_text) {
    const DWORD pid = static_cast<DWORD>(std::wcstoul(pid_text, nullptr, 10));
    helper::UniqueHandle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return report_failure("open process");
    say("watching");
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
        return report_failure("wait");
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code)) return report_failure("read exit code");
    std::printf("exit %lu\n", static_cast<unsigned long>(code));
    std::fflush(stdout);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"hold-write") return hold_write(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"watch-exit") return watch_exit(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"hold-service") return hold_service(argv[2]);
    std::fputs("usage: probe hold-write <path> | watch-exit <pid> | hold-service <name>\n", stderr);
    return 2;
}
