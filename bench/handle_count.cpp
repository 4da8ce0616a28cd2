// Counts the Windows handles that a process holds, for the soak benchmark. Under Wine a process's
// handles live in the Wine server, so /proc cannot show them; GetProcessHandleCount answers 0 for
// every process under Wine 8, and the handle count in the system's process list is the size of
// the handle table (32, 64, ... 1024), not its use. The system's list of every open handle, with
// the owning process of each, is exact, so the count is the number of entries of that list whose
// owner is the process.
//   handle-count IMAGE|PID  prints "<pid> <handles>" for each process of that image name (case
//                           ignored) or with that process ID; exit status 1 when there is none
//   handle-count hold N     opens N events, prints "holding <pid>" and keeps them until its
//                           standard input ends: a process with a known number of extra handles,
//                           to check the count against
#include <windows.h>
#include <winternl.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "common/win32/unique_handle.h"

namespace {

using helper::UniqueHandle;

// SystemExtendedHandleInformation: the SDK's winternl.h names neither the class nor its records.
constexpr auto extended_handle_information = static_cast<SYSTEM_INFORMATION_CLASS>(64);

struct HandleEntry {
    void* object;
    ULONG_PTR owner_process_id;
    ULONG_PTR handle_value;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG handle_attributes;
    ULONG reserved;
};

struct HandleList {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};

constexpr NTSTATUS info_length_mismatch = static_cast<NTSTATUS>(0xC0000004L);

// Handles per owning process. The list grows between calls, so the buffer doubles until it fits.
bool handles_per_process(std::map<DWORD, unsigned long>& counts) {
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(
            extended_handle_information, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == info_length_mismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) {
            std::fprintf(stderr, "handle-count: the system's handle list failed: 0x%08lx\n",
                         static_cast<unsigned long>(status));
            return false;
        }
        break;
    }
    const auto* list = reinterpret_cast<const HandleList*>(buffer.data());
    for (ULONG_PTR i = 0; i < list->count; ++i) {
        ++counts[static_cast<DWORD>(list->entries[i].owner_process_id)];
    }
    return true;
}

bool same_name(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b) {
        if (std::towlower(*a) != std::towlower(*b)) return false;
    }
    return *a == *b;
}

std::vector<DWORD> processes_named(const wchar_t* image) {
    std::vector<DWORD> ids;
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot || snapshot.get() == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (same_name(entry.szExeFile, image)) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

int print_counts(const wchar_t* which) {
    wchar_t* end = nullptr;
    const unsigned long id = std::wcstoul(which, &end, 10);
    const std::vector<DWORD> ids =
        (*which && !*end) ? std::vector<DWORD>{static_cast<DWORD>(id)} : processes_named(which);
    std::map<DWORD, unsigned long> counts;
    if (!handles_per_process(counts)) return 1;
    bool found = false;
    for (const DWORD pid : ids) {
        const auto it = counts.find(pid);
        if (it == counts.end()) continue;  // a process always holds some: this one has ended
        std::printf("%lu %lu\n", static_cast<unsigned long>(pid), it->second);
        found = true;
    }
    return found ? 0 : 1;
}

int hold(unsigned long n) {
    std::vector<UniqueHandle> events;
    for (unsigned long i = 0; i < n; ++i) {
        events.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!events.back()) return 1;
    }
    std::printf("holding %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    std::fflush(stdout);
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
           read > 0) {
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"hold") {
        return hold(std::wcstoul(argv[2], nullptr, 10));
    }
    if (argc == 2) return print_counts(argv[1]);
    std::fprintf(stderr, "usage: handle-count IMAGE|PID\n       handle-count hold N\n");
    return 2;
}
