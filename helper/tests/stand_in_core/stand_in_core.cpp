// A stand-in for the Core in tests: records each start and follows a script.
//
// On start it appends "<pid> <argument>" and LF to NimbrelCore.calls in its own directory. If
// NimbrelCore.script exists there, it runs its lines in order:
//   stderr <text>        writes text and LF to standard error
//   stderr-hex <hex>     writes raw bytes to standard error (blanks between digits allowed)
//   stdout <text>        writes text and LF to standard output
//   sleep <ms>           waits
//   exit <code>          exits with that code
//   run                  keeps running until terminated
//   stderr-every <ms> <text>
//                        writes "<text> <n>" and LF to standard error every ms milliseconds,
//                        n counting from 1, until terminated (a Core that logs steadily)
//   child                starts a copy of itself with the argument "child", which records its
//                        start and keeps running without reading the script (a Core that starts
//                        a process of its own)
//   child-slow-exit <ms> starts a copy of itself with the argument "child-slow-exit", which
//                        records its start, waits for this Core to end and then takes ms
//                        milliseconds more before it exits with code 0 (a process of the Core's
//                        that is still there for a moment after the Core has gone)
// Without a script, with an empty one, or after its last line, it keeps running.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring own_path() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::wstring own_directory() {
    const std::wstring path = own_path();
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Inherits no handle: it writes nothing to the streams the helper reads.
void start_child(const std::wstring& arguments) {
    const std::wstring path = own_path();
    std::wstring line = L"\"" + path + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &created)) {
        CloseHandle(created.hThread);
        CloseHandle(created.hProcess);
    }
}

void write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            return;
        }
        bytes.remove_prefix(written);
    }
}

// Several Cores may start at once: each appends its line in one write.
void record_call(const std::wstring& directory, const std::string& argument) {
    const HANDLE file = CreateFileW((directory + L"NimbrelCore.calls").c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    write_all(file, std::to_string(GetCurrentProcessId()) + " " + argument + "\n");
    CloseHandle(file);
}

std::string read_script(const std::wstring& directory) {
    const HANDLE file = CreateFileW((directory + L"NimbrelCore.script").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        content.append(buffer, read);
    }
    CloseHandle(file);
    return content;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string bytes_from_hex(std::string_view hex) {
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        const int value = hex_value(c);
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<char>(high * 16 + value));
            high = -1;
        }
    }
    return bytes;
}

[[noreturn]] void keep_running() {
    for (;;) Sleep(INFINITE);
}

// The slow child: "child-slow-exit <Core pid> <ms>".
[[noreturn]] void exit_slowly_after(const wchar_t* core_pid, const wchar_t* delay_ms) {
    // A Core that cannot be opened has gone already.
    const HANDLE core = OpenProcess(SYNCHRONIZE, FALSE, std::wcstoul(core_pid, nullptr, 10));
    if (core != nullptr) WaitForSingleObject(core, INFINITE);
    Sleep(std::wcstoul(delay_ms, nullptr, 10));
    ExitProcess(0);
}

// Goes on after a failed write: a reader that gave up must not end the Core.
[[noreturn]] void write_lines_every(DWORD interval_ms, std::string_view text) {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    for (unsigned long long n = 1;; ++n) {
        write_all(error, std::string(text) + " " + std::to_string(n) + "\n");
        Sleep(interval_ms);
    }
}

void run_command(std::string_view line) {
    const auto blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
    if (word == "stderr") {
        write_all(GetStdHandle(STD_ERROR_HANDLE), std::string(rest) + "\n");
    } else if (word == "stderr-hex") {
        write_all(GetStdHandle(STD_ERROR_HANDLE), bytes_from_hex(rest));
    } else if (word == "stdout") {
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), std::string(rest) + "\n");
    } else if (word == "sleep") {
        Sleep(static_cast<DWORD>(std::strtoul(std::string(rest).c_str(), nullptr, 10)));
    } else if (word == "exit") {
        ExitProcess(static_cast<UINT>(std::strtoul(std::string(rest).c_str(), nullptr, 10)));
    } else if (word == "run") {
        keep_running();
    } else if (word == "child") {
        start_child(L"child");
    } else if (word == "child-slow-exit") {
        start_child(L"child-slow-exit " + std::to_wstring(GetCurrentProcessId()) + L" " +
                    std::wstring(rest.begin(), rest.end()));
    } else if (word == "stderr-every") {
        const auto gap = rest.find(' ');
        const std::string interval(rest.substr(0, gap));
        write_lines_every(static_cast<DWORD>(std::strtoul(interval.c_str(), nullptr, 10)),
                          gap == std::string_view::npos ? "" : rest.substr(gap + 1));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring directory = own_directory();
    const std::string argument = argc > 1 ? to_utf8(argv[1]) : std::string();
    record_call(directory, argument);
    if (argument == "child") keep_running();
    if (argument == "child-slow-exit" && argc > 3) exit_slowly_after(argv[2], argv[3]);
    const std::string script = read_script(directory);
    std::string_view remaining = script;
    while (!remaining.empty()) {
        const auto end = remaining.find('\n');
        std::string_view line = remaining.substr(0, end);
        remaining = end == std::string_view::npos ? "" : remaining.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        run_command(line);
    }
    keep_running();
}
