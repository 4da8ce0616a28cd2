/*
 * Runs a table of inputs through parse_form_urlencoded and compares the pairs, their order
 * included.
 */
#include "service/hub/api/form_urlencoded.h"

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

TEST(FormUrlencoded, DecodesAsTheUrlStandardDoes) {
    struct Case {
        const char* input;
        FormPairs expected;
    };
    // In "%zz%4%" no escape is valid: "zz" are not hex digits, the second '%' is followed by "4%",
    // and the last has nothing after it. A lone byte such as \xC3 is replaced whether it came
    // escaped or raw.
    const Case cases[] = {
        {"", {}},
        {"&&", {}},
        {"a=%41+b", {{"a", "A b"}}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=v", {{"", "v"}}},
        {"a=1=2", {{"a", "1=2"}}},
        {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"%61%3D=%2B%26", {{"a=", "+&"}}},
        {"k=%zz%4%", {{"k", "%zz%4%"}}},
        {"k=%e2%82%ac", {{"k", "\xE2\x82\xAC"}}},
        {"k=%ff", {{"k", "\xEF\xBF\xBD"}}},
        {"k=\xC3", {{"k", "\xEF\xBF\xBD"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_form_urlencoded(c.input), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace helper::hub
