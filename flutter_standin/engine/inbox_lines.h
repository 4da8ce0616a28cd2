// The test inbox: a file that grows by one JSON method call per line while the engine runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace flutter_standin {

struct CompleteLines {
    std::vector<std::string> lines;  // without their line breaks; empty lines dropped
    std::size_t consumed = 0;        // bytes up to and including the last line break
};

// The writer may be in the middle of a line: text after the last line break is left for later.
CompleteLines SplitCompleteLines(std::string_view data);

// {"channel":C,"method":M,"args":A} as a standard-codec method call for channel C.
struct InboxCall {
    std::string channel;
    std::string method;
    std::vector<std::uint8_t> message;
};

struct InboxLineError {
    std::string reason;
};

std::variant<InboxCall, InboxLineError> ParseInboxLine(std::string_view line);

}  // namespace flutter_standin
