// The test inbox: the file named by FLUTTER_STANDIN_INBOX, read as it grows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flutter_standin {

class InboxFile {
public:
    InboxFile();  // reads FLUTTER_STANDIN_INBOX

    bool configured() const { return !path_.empty(); }

    // The complete lines written since the last call. The file is opened afresh each time, so it
    // may appear after the engine started or be replaced by the test.
    std::vector<std::string> TakeNewLines();

private:
    std::wstring path_;
    std::uint64_t offset_ = 0;
};

}  // namespace flutter_standin
