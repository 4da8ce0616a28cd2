// Prints the private bytes (commit charge) of the running process with the given image name.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: private-bytes IMAGE-NAME\n");
        return 2;
    }
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    DWORD pid = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Case is ignored and the first match wins, so with several processes of one name only the
        // first in the snapshot is measured.
        if (_wcsicmp(entry.szExeFile, argv[1]) == 0) {
            pid = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    // 0 stands for no match; it is the idle process's ID, never that of a program to be measured.
    if (pid == 0) return 1;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (process == nullptr) return 1;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    // The function is declared for the shorter base structure; the size passed tells it to fill
    // the extended one, which holds PrivateUsage.
    const BOOL ok = GetProcessMemoryInfo(
        process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    CloseHandle(process);
    if (!ok) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(counters.PrivateUsage));
    return 0;
}
