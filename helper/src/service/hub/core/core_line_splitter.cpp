#include "service/hub/core/core_line_splitter.h"

#include <cstdint>
#include <utility>

#include "common/text.h"

namespace helper::hub {
namespace {

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80; }

std::size_t sequence_length(std::uint8_t lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

// How many trailing bytes may still be completed by the next read. Repair decodes from every byte
// that is not a continuation byte afresh, so holding back from such a byte never changes the
// result.
std::size_t unfinished_tail(std::string_view bytes) {
    for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto byte = static_cast<std::uint8_t>(bytes[bytes.size() - k]);
        if (byte < 0x80) return 0;
        if (byte >= 0xC0) return k < sequence_length(byte) ? k : 0;
    }
    return 0;
}

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that ends between characters.
std::size_t character_cut(std::string_view text, std::size_t limit) {
    std::size_t cut = limit;
    while (cut > 0 && is_continuation(text[cut])) --cut;
    return cut;
}

}  // namespace

CoreLineSplitter::CoreLineSplitter(std::size_t max_entry_bytes)
    : max_entry_bytes_(max_entry_bytes < 4 ? 4 : max_entry_bytes) {}

void CoreLineSplitter::append_repaired(std::string_view bytes) {
    if (bytes.empty()) return;
    std::string joined = std::exchange(pending_, {});
    joined.append(bytes);
    const std::size_t tail = unfinished_tail(joined);
    pending_.assign(joined, joined.size() - tail, tail);
    joined.resize(joined.size() - tail);
    line_ += repair_utf8(joined);
}

// A CR at the end is held back: the LF that may follow removes it.
void CoreLineSplitter::emit_overflow(std::vector<std::string>& entries) {
    const auto held_back = [&] { return !line_.empty() && line_.back() == '\r' ? 1u : 0u; };
    while (line_.size() - held_back() > max_entry_bytes_) {
        const std::size_t cut = character_cut(line_, max_entry_bytes_);
        entries.push_back(line_.substr(0, cut));
        line_.erase(0, cut);
    }
}

// Whatever overflow left behind is never empty, so a cut line gains no empty entry.
void CoreLineSplitter::emit_line(std::vector<std::string>& entries) {
    while (line_.size() > max_entry_bytes_) {
        const std::size_t cut = character_cut(line_, max_entry_bytes_);
        entries.push_back(line_.substr(0, cut));
        line_.erase(0, cut);
    }
    entries.push_back(std::exchange(line_, {}));
}

std::vector<std::string> CoreLineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> entries;
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        if (lf == std::string_view::npos) {
            append_repaired(bytes);
            emit_overflow(entries);
            break;
        }
        append_repaired(bytes.substr(0, lf));
        // The pending bytes can no longer be completed: the LF ends the line.
        line_ += repair_utf8(std::exchange(pending_, {}));
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        emit_line(entries);
        bytes.remove_prefix(lf + 1);
    }
    return entries;
}

std::vector<std::string> CoreLineSplitter::finish() {
    std::vector<std::string> entries;
    line_ += repair_utf8(std::exchange(pending_, {}));
    if (!line_.empty()) emit_line(entries);
    return entries;
}

}  // namespace helper::hub
