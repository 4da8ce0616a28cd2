#include "common/text.h"

#include <gtest/gtest.h>

namespace helper {
namespace {

TEST(AsciiCase, OnlyTheLettersAToZFold) {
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
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

}  // namespace
}  // namespace helper
