#include "service/hub/core/win32/testing/stand_in_core.h"

#include <sstream>
#include <thread>

#include "service/hub/core/win32/core_file.h"

namespace helper::hub::testing {
namespace {

std::wstring beside_core(const wchar_t* name) {
    const auto core = core_path();
    return core ? directory_of(*core) + L"\\" + name : std::wstring();
}

std::string read_file(const std::wstring& path) {
    // Shares reading, writing and deletion, so polling does not keep the file from being written
    // or removed meanwhile. A file that does not exist yet reads as empty, which means no calls so
    // far.
    const UniqueFileHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string content;
    if (!file) return content;
    char buffer[4096];
    DWORD read = 0;
    // At the end of a file ReadFile succeeds with zero bytes, so both conditions are needed to
    // stop.
    while (ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    return content;
}

}  // namespace

std::optional<std::wstring> stand_in_core() {
    auto path = core_path();
    if (!path || GetFileAttributesW(path->c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return *path;
}

void write_stand_in_script(const std::string& script) {
    // Replaces any earlier script. The handle shares nothing, but it is closed on return, before a
    // launch that follows.
    const UniqueFileHandle file(CreateFileW(beside_core(L"NimbrelCore.script").c_str(),
                                            GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file) {
        WriteFile(file.get(), script.data(), static_cast<DWORD>(script.size()), &written, nullptr);
    }
}

void reset_stand_in_files() {
    DeleteFileW(beside_core(L"NimbrelCore.script").c_str());
    DeleteFileW(beside_core(L"NimbrelCore.calls").c_str());
}

std::vector<std::pair<DWORD, std::string>> stand_in_calls() {
    std::vector<std::pair<DWORD, std::string>> calls;
    std::istringstream lines(read_file(beside_core(L"NimbrelCore.calls")));
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first blank only: "412 child" gives 412 and "child", and further blanks
        // stay in the argument.
        const auto blank = line.find(' ');
        if (blank == std::string::npos) continue;
        calls.emplace_back(std::stoul(line.substr(0, blank)), line.substr(blank + 1));
    }
    return calls;
}

std::optional<DWORD> wait_for_stand_in_call(const std::string& argument,
                                            std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& [pid, recorded] : stand_in_calls()) {
            if (recorded == argument) return pid;
        }
        // Checked after the calls have been read, so even a limit of zero looks once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

UniqueHandle watch_process(DWORD pid) {
    // The rights cover waiting and reading the exit code, nothing more. The handle is empty if the
    // process cannot be opened.
    return UniqueHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

UniqueHandle watch_process(HANDLE process) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return UniqueHandle(copy);
}

DWORD exit_code(HANDLE process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

}  // namespace helper::hub::testing
