#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace helper::hub {

// Cuts the Core's standard-error byte stream into log entries. A line ends at LF; the LF and one
// CR right before it are dropped. Invalid UTF-8 is repaired to U+FFFD rather than ending the
// stream, and a line longer than `max_entry_bytes` is logged in pieces cut between characters, so
// a misbehaving Core can neither silence the log nor grow the helper without bound.
class CoreLineSplitter {
public:
    static constexpr std::size_t default_max_entry_bytes = 64 * 1024;

    explicit CoreLineSplitter(std::size_t max_entry_bytes = default_max_entry_bytes);

    // The entries completed by these bytes, oldest first.
    std::vector<std::string> feed(std::string_view bytes);

    // End of stream: what is left, without a final LF, forms one last line.
    std::vector<std::string> finish();

private:
    void append_repaired(std::string_view bytes);
    void emit_overflow(std::vector<std::string>& entries);
    void emit_line(std::vector<std::string>& entries);

    std::size_t max_entry_bytes_;
    std::string line_;     // valid UTF-8 of the line so far
    std::string pending_;  // the start of a multi-byte sequence cut off by a read
};

}  // namespace helper::hub
