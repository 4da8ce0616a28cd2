// A Windows test tool for the end-to-end tests, run under Wine beside the hub:
//   probe hold-write <path>     opens the file for writing (others may only read), prints
//                               "holding", keeps it open until standard input ends
//   probe watch-exit <pid>      opens the process, prints "watching", then "exit <code>" once it
//                               ends
//   probe hold-service <name>   opens the service for querying, prints "holding", keeps the handle
//                               open until standard input ends (a deletion stays pending meanwhile)
//   probe owner <path>          prints the SID of the file's or folder's owner, as
//                               GetNamedSecurityInfoW reads it
//   probe user                  prints the SID of the account the probe runs as
//   probe define-drive <X:> <folder>
//                               makes the drive letter stand for the folder, as `subst` does
//   probe remove-drive <X:>     removes that drive letter again
//   probe tcp-table-cost        reads the IPv4 TCP table of each class the helper could read, as
//                               a program asks first for its size, and prints the rows and the time
//   probe rename <from> <to>    renames a file or folder as any program would (MoveFileExW) and
//                               prints "renamed" or "error <code>"
//   probe hold-mutex <name> <sddl>
//                               creates the named mutex with that security descriptor (its owner
//                               may be another account's: Wine keeps it), prints "holding", and
//                               keeps it until standard input ends
//   probe short-path <path>     prints the path by the short (8.3) name of each part, as
//                               GetShortPathNameW gives it
// Exit status 0, or 1 (with the Windows error code on standard error) when a call fails.
#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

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

int print_sid(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return report_failure("convert SID");
    helper::UniqueLocal owned(text);
    std::printf("%ls\n", text);
    std::fflush(stdout);
    return 0;
}

int print_owner(const wchar_t* path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                               &owner, nullptr, nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) {
        SetLastError(status);
        return report_failure("read owner");
    }
    helper::UniqueLocal owned(descriptor);
    return print_sid(owner);
}

int print_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
        return report_failure("open token");
    }
    helper::UniqueHandle token(raw);
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) {
        return report_failure("read token user");
    }
    return print_sid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

int rename_item(const wchar_t* from, const wchar_t* to) {
    if (MoveFileExW(from, to, 0)) {
        say("renamed");
    } else {
        std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
        std::fflush(stdout);
    }
    return 0;
}

int hold_mutex(const wchar_t* name, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return report_failure("read security descriptor");
    }
    helper::UniqueLocal owned(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    helper::UniqueHandle mutex(CreateMutexW(&attributes, FALSE, name));
    if (!mutex) return report_failure("create mutex");
    say("holding");
    wait_for_stdin_end();
    return 0;
}

int define_drive(const wchar_t* letter, const wchar_t* folder) {
    if (!DefineDosDeviceW(0, letter, folder)) return report_failure("define drive");
    return 0;
}

int remove_drive(const wchar_t* letter) {
    if (!DefineDosDeviceW(DDD_REMOVE_DEFINITION, letter, nullptr)) {
        return report_failure("remove drive");
    }
    return 0;
}

int print_short_path(const wchar_t* path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetShortPathNameW(path, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return report_failure("short path");
        if (length < buffer.size()) break;
        buffer.resize(length);
    }
    std::printf("%ls\n", buffer.data());
    std::fflush(stdout);
    return 0;
}

}  // namespace

// Each class read as a program first asks for its size, then reads: under Wine 8 every row costs
// time, which a start that reads the whole table after heavy use pays twice.
int print_tcp_table_cost() {
    const struct {
        const char* name;
        TCP_TABLE_CLASS table_class;
    } classes[] = {{"all", TCP_TABLE_OWNER_PID_ALL},
                   {"connections", TCP_TABLE_OWNER_PID_CONNECTIONS},
                   {"listeners", TCP_TABLE_OWNER_PID_LISTENER}};
    for (const auto& c : classes) {
        const auto began = std::chrono::steady_clock::now();
        std::vector<DWORD> buffer;
        DWORD size = 0;
        DWORD status = ERROR_INSUFFICIENT_BUFFER;
        int calls = 0;
        while (status == ERROR_INSUFFICIENT_BUFFER) {
            ++calls;
            status = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                         AF_INET, c.table_class, 0);
            if (status == ERROR_INSUFFICIENT_BUFFER) buffer.resize(size / sizeof(DWORD) + 1);
        }
        if (status != NO_ERROR) {
            SetLastError(status);
            return report_failure("GetExtendedTcpTable");
        }
        const auto took = std::chrono::duration<double, std::milli>(
            std::chrono::steady_clock::now() - began);
        const auto rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data())->dwNumEntries;
        std::printf("%s: %lu rows, %d calls, %.1f ms\n", c.name, static_cast<unsigned long>(rows),
                    calls, took.count());
    }
    std::fflush(stdout);
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"hold-write") return hold_write(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"watch-exit") return watch_exit(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"hold-service") return hold_service(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"owner") return print_owner(argv[2]);
    if (argc == 2 && std::wstring(argv[1]) == L"user") return print_user();
    if (argc == 4 && std::wstring(argv[1]) == L"define-drive") return define_drive(argv[2], argv[3]);
    if (argc == 3 && std::wstring(argv[1]) == L"remove-drive") return remove_drive(argv[2]);
    if (argc == 2 && std::wstring(argv[1]) == L"tcp-table-cost") return print_tcp_table_cost();
    if (argc == 4 && std::wstring(argv[1]) == L"rename") return rename_item(argv[2], argv[3]);
    if (argc == 4 && std::wstring(argv[1]) == L"hold-mutex") return hold_mutex(argv[2], argv[3]);
    if (argc == 3 && std::wstring(argv[1]) == L"short-path") return print_short_path(argv[2]);
    std::fputs(
        "usage: probe hold-write <path> | watch-exit <pid> | hold-service <name> | owner <path> | "
        "user | define-drive <X:> <folder> | remove-drive <X:> | tcp-table-cost | "
        "rename <from> <to> | hold-mutex <name> <sddl> | short-path <path>\n",
        stderr);
    return 2;
}
