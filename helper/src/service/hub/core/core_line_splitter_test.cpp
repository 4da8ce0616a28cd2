/*
 * Runs byte chunks through a splitter and compares the entries that come out. Chunk borders stand
 * for the borders between reads, so the same line is tried whole and cut at awkward places:
 * between CR and LF, or inside a character. The tables cover line ends, UTF-8 repair and the
 * cutting of long lines.
 */
#include "service/hub/core/core_line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace helper::hub {
namespace {

using Entries = std::vector<std::string>;

// Feeds the chunks in order, then ends the stream.
Entries split(const std::vector<std::string>& chunks,
              std::size_t max_entry_bytes = CoreLineSplitter::default_max_entry_bytes) {
    CoreLineSplitter splitter(max_entry_bytes);
    Entries entries;
    // Entries from feed come before those from finish, so the result keeps stream order.
    for (const auto& chunk : chunks) {
        for (auto& entry : splitter.feed(chunk)) entries.push_back(std::move(entry));
    }
    for (auto& entry : splitter.finish()) entries.push_back(std::move(entry));
    return entries;
}

// U+FFFD in UTF-8, which takes three bytes where a single bad byte stood.
const std::string replacement = "\xEF\xBF\xBD";
const std::string euro = "\xE2\x82\xAC";  // three bytes

struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Entries expected;
};

TEST(CoreLineSplitter, CutsLines) {
    // A CR is dropped only right before an LF, so in "a\rb\n\r" both stay: the first is followed
    // by b, the last by the end of the stream.
    const Case cases[] = {
        {"plain lines", {"one\ntwo\n"}, {"one", "two"}},
        {"empty line stays an entry", {"a\n\nb\n"}, {"a", "", "b"}},
        {"CR LF drops both", {"a\r\n"}, {"a"}},
        {"CR CR LF keeps one CR", {"a\r\r\n"}, {"a\r"}},
        {"CR elsewhere stays", {"a\rb\n\r"}, {"a\rb", "\r"}},
        {"last line without LF", {"a\nlast"}, {"a", "last"}},
        {"nothing left at the end", {"a\n"}, {"a"}},
        {"empty stream", {}, {}},
        {"line across reads", {"ab", "c", "d\ne"}, {"abcd", "e"}},
        {"CR and LF in different reads", {"a\r", "\n"}, {"a"}},
        {"character across reads", {"x\xE2", "\x82", "\xAC\n"}, {"x" + euro}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.expected) << c.name;
}

// A line that is not UTF-8 is repaired and the lines after it still reach the log.
TEST(CoreLineSplitter, RepairsInvalidUtf8AndGoesOn) {
    // A sequence that starts well but breaks off gives one replacement for all its bytes, as E2 82
    // does. In the surrogate ED A0 80 the second byte is already invalid after ED, so each of the
    // three bytes is replaced separately.
    const Case cases[] = {
        {"stray byte",
         {"a\xFF"
          "b\nnext\n"},
         {"a" + replacement + "b", "next"}},
        {"truncated sequence before LF", {"a\xE2\x82\nnext\n"}, {"a" + replacement, "next"}},
        {"truncated sequence split across reads", {"a\xE2", "\x82", "\n"}, {"a" + replacement}},
        {"truncated sequence at end of stream", {"a\xF0\x9F"}, {"a" + replacement}},
        {"surrogate encoding", {"\xED\xA0\x80\n"}, {replacement + replacement + replacement}},
        {"CR before LF after invalid byte", {"\xC3\r\n"}, {replacement}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.expected) << c.name;
}

TEST(CoreLineSplitter, LogsLongLinesInPiecesBetweenCharacters) {
    // The limit here is 8 bytes. "123456" and the euro sign make 9: a cut at 8 would fall on a
    // continuation byte, so it moves back to 6. In the case of many pieces, "9abc" waits in the
    // line until "defgh" makes it 9 bytes long, and the h left over joins "ij".
    const Case cases[] = {
        {"exactly the limit", {"12345678\n"}, {"12345678"}},
        {"limit plus CR LF", {"12345678\r\n"}, {"12345678"}},
        {"limit plus CR LF across reads", {"12345678\r", "\n"}, {"12345678"}},
        {"one over", {"123456789\n"}, {"12345678", "9"}},
        {"many pieces across reads",
         {"1234", "5678", "9abc", "defgh", "ij\n"},
         {"12345678", "9abcdefg", "hij"}},
        {"never inside a character", {"123456" + euro + "\n"}, {"123456", euro}},
        {"never inside a character across reads",
         {"1234567", euro, "x\n"},
         {"1234567", euro + "x"}},
        {"long last line without LF", {"123456789abcdefghi"}, {"12345678", "9abcdefg", "hi"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split(c.chunks, 8), c.expected) << c.name;
}

TEST(CoreLineSplitter, DefaultPieceIs64KiB) {
    // The euro sign starts at offset 65535 and the line is 65538 bytes long, so the cut moves back
    // from 65536 to 65535 and the whole character goes into the second entry.
    std::string line(64 * 1024 - 1, 'x');
    line += euro;  // would end 2 bytes past the limit
    const Entries entries = split({line, "\n"});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], std::string(64 * 1024 - 1, 'x'));
    EXPECT_EQ(entries[1], euro);
}

}  // namespace
}  // namespace helper::hub
