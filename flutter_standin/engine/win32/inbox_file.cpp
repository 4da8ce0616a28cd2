/*
 * Reads newly appended lines from the inbox file, keeping only a byte offset between calls. Each
 * call opens the file, reads from that offset and advances it past the complete lines found. A
 * missing file or a failed read yields no lines and leaves the offset alone, so the next call
 * tries again.
 */
#include "win32/inbox_file.h"

#include <windows.h>

#include <algorithm>
#include <memory>

#include "inbox_lines.h"
#include "win32/environment_variable.h"

namespace flutter_standin {
namespace {

struct FileCloser {
    void operator()(HANDLE file) const { CloseHandle(file); }
};

}  // namespace

InboxFile::InboxFile() : path_(EnvironmentVariable(L"FLUTTER_STANDIN_INBOX")) {}

std::vector<std::string> InboxFile::TakeNewLines() {
    if (path_.empty()) {
        return {};
    }
    HANDLE raw = CreateFileW(path_.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE) {
        return {};
    }
    // Owned only after the check above, because INVALID_HANDLE_VALUE is not null and the deleter
    // would try to close it.
    const std::unique_ptr<void, FileCloser> file(raw);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(raw, &size)) {
        return {};
    }
    const auto file_size = static_cast<std::uint64_t>(size.QuadPart);
    if (file_size < offset_) {
        offset_ = 0;  // the test started a new inbox
    }
    if (file_size == offset_) {
        return {};
    }
    // One read is limited to what a DWORD can count; later calls pick up the rest.
    const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(file_size - offset_, MAXDWORD));
    std::string data(wanted, '\0');
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset_);
    at.OffsetHigh = static_cast<DWORD>(offset_ >> 32);
    DWORD read = 0;
    if (!ReadFile(raw, data.data(), wanted, &read, &at)) {
        return {};
    }
    data.resize(read);
    CompleteLines complete = SplitCompleteLines(data);
    // Advances by the bytes consumed, not the bytes read. If 12 bytes arrive and 8 are consumed,
    // the 4-byte tail is read again once more has been written.
    offset_ += complete.consumed;
    return std::move(complete.lines);
}

}  // namespace flutter_standin
