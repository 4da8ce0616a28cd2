// The test outbox: appends whole lines to the file named by FLUTTER_STANDIN_OUTBOX.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace flutter_standin {

class OutboxFile {
public:
    // Without the variable (or when the file cannot be opened) lines go nowhere.
    OutboxFile();
    ~OutboxFile();
    OutboxFile(const OutboxFile&) = delete;
    OutboxFile& operator=(const OutboxFile&) = delete;

    // One write per line, so a reader never sees half a line from us and nothing waits in a buffer.
    void WriteLine(std::string_view line);

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace flutter_standin
