/*
 * Holds one append handle to the outbox file for the object's lifetime and writes each line
 * through it.
 */
#include "win32/outbox_file.h"

#include "win32/environment_variable.h"

namespace flutter_standin {

OutboxFile::OutboxFile() {
    const std::wstring path = EnvironmentVariable(L"FLUTTER_STANDIN_OUTBOX");
    if (path.empty()) {
        return;
    }
    // Shared for everything, so the test can read, truncate or remove it while it grows.
    file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

OutboxFile::~OutboxFile() {
    if (file_ != INVALID_HANDLE_VALUE) {
        CloseHandle(file_);
    }
}

void OutboxFile::WriteLine(std::string_view line) {
    if (file_ == INVALID_HANDLE_VALUE) {
        return;
    }
    std::string text(line);
    // The newline joins the text first so that both go out in a single write.
    text.push_back('\n');
    DWORD written = 0;
    WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace flutter_standin
