#include "service/hub/core/win32/core_stderr_reader.h"

#include <array>
#include <memory>

#include "common/win32/system_error.h"
#include "service/hub/core/core_line_splitter.h"
#include "service/hub/log/log.h"

namespace helper::hub {
namespace {

void log_all(std::vector<std::string> entries) {
    for (auto& entry : entries) log_message(std::move(entry));
}

void read_until_end(HANDLE pipe) {
    CoreLineSplitter splitter;
    std::array<char, 8192> buffer;
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            // Every writer has closed its end: the Core exited or was terminated.
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            return;
        }
        // A zero-byte write by the Core arrives as an empty read, not as the end of the stream.
        log_all(splitter.feed(std::string_view(buffer.data(), read)));
    }
    log_all(splitter.finish());
}

DWORD WINAPI reader_thread(void* parameter) {
    const std::unique_ptr<UniqueHandle> pipe(static_cast<UniqueHandle*>(parameter));
    read_until_end(pipe->get());
    return 0;
}

}  // namespace

Result<> start_core_stderr_reader(UniqueHandle stderr_read) {
    auto pipe = std::make_unique<UniqueHandle>(std::move(stderr_read));
    const UniqueHandle thread(CreateThread(nullptr, 0, reader_thread, pipe.get(), 0, nullptr));
    if (!thread) return std::unexpected(last_system_error());
    static_cast<void>(pipe.release());  // the thread owns it now
    return {};
}

}  // namespace helper::hub
