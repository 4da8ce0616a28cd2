/*
 * Checks the text helpers against small tables of literal inputs and outputs, mostly at the edges
 * of each rule. Expected values are spelled out as bytes or UTF-16 units, so an error in one
 * converter can't hide behind the matching error in the other.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace helper {
namespace {

TEST(AsciiCase, OnlyTheLettersAToZFold) {
    // The punctuation consists of the direct neighbours of A-Z and a-z, which an off-by-one range
    // would change.
    EXPECT_EQ(ascii_lower("Content-TYPE: A-Z @[`{ \xC4\xE4"), "content-type: a-z @[`{ \xC4\xE4");

    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"Application", "application", true},
        {"", "", true},
        {"json", "jsonp", false},
        // Bytes that differ only in bit 0x20 but are not letters.
        {"@", "`", false},
        {"[", "{", false},
        {"\xC4", "\xE4", false},
    };
    // Both argument orders are tried because the comparison must be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(LowerHex, TwoDigitsPerByteHighNibbleFirst) {
    // 00 and 0F would expose a lost leading zero, A5 swapped digits.
    const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(lower_hex(bytes), "000fa5ff");
    EXPECT_EQ(lower_hex({}), "");
}

TEST(Utf8FromUtf16, PairsJoinAndLoneSurrogatesBecomeReplacements) {
    struct Case {
        std::u16string_view units;
        std::string_view expected;
    };
    const Case cases[] = {
        {u"", ""},
        {u"a\u00E4\u20AC", "a\xC3\xA4\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"x\xD83D", "x\xEF\xBF\xBD"},
        {u"\xDE00y", "\xEF\xBF\xBDy"},
        {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_from_utf16(c.units), c.expected) << c.expected;
    }
}

TEST(Utf16FromUtf8, OneReplacementPerMaximalSubpart) {
    struct Case {
        std::string_view bytes;
        std::u16string_view expected;
    };
    // F4 90 would start U+110000, past the last code point, so the lead is rejected alone and the
    // three continuation bytes follow one by one.
    const Case cases[] = {
        {"", u""},
        {"a\xC3\xA4\xE2\x82\xAC", u"a\u00E4\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        // A truncated sequence is one maximal subpart; the byte after it starts anew.
        {"\xE2\x82x", u"\uFFFDx"},
        // Overlong forms and encoded surrogates have no valid prefix: one per byte.
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16_from_utf8(c.bytes), c.expected) << c.bytes;
    }
}

}  // namespace
}  // namespace helper
