/*
 * Checks Utf16ToUtf8 on short texts, on a null pointer and at the length bound.
 */
#include "win32/utf16_to_utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ConversionCase {
    const char* name;
    std::wstring input;
    std::string expected;
};

class Utf16ToUtf8Cases : public testing::TestWithParam<ConversionCase> {};

TEST_P(Utf16ToUtf8Cases, ConvertsOrGivesEmpty) {
    EXPECT_EQ(Utf16ToUtf8(GetParam().input.c_str()), GetParam().expected);
}

// One bad unit empties the whole result: "ab" followed by a lone high surrogate gives "", not
// "ab". The valid pair d83d de00 is a single character, U+1F600, and takes four bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf16ToUtf8Cases,
    testing::Values(ConversionCase{"empty", L"", ""},
                    ConversionCase{"ascii_with_space", L"Local Area Connection",
                                   "Local Area Connection"},
                    ConversionCase{"two_and_three_byte_forms", L"WLAN \x00e4\x4e2d",
                                   "WLAN \xc3\xa4\xe4\xb8\xad"},
                    ConversionCase{"surrogate_pair", L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
                    ConversionCase{"unpaired_high_surrogate", L"ab\xd83d", ""},
                    ConversionCase{"unpaired_low_surrogate_in_the_middle", L"a\xde00z", ""}),
    [](const testing::TestParamInfo<ConversionCase>& info) {
        return std::string(info.param.name);
    });

TEST(Utf16ToUtf8, NullGivesEmpty) { EXPECT_EQ(Utf16ToUtf8(nullptr), ""); }

TEST(Utf16ToUtf8, ConvertsAtMostTheBoundAndNotTheTerminator) {
    std::wstring longer(kMaxUtf16ToUtf8Units + 10, L'x');
    EXPECT_EQ(Utf16ToUtf8(longer.c_str()), std::string(kMaxUtf16ToUtf8Units, 'x'));

    // Here the terminator sits directly behind the last converted unit, so a count that is off by
    // one would show up as an extra zero byte.
    std::wstring exact(kMaxUtf16ToUtf8Units, L'y');
    EXPECT_EQ(Utf16ToUtf8(exact.c_str()), std::string(kMaxUtf16ToUtf8Units, 'y'));
}

TEST(Utf16ToUtf8, AnInvalidUnitPastTheBoundIsNotLookedAt) {
    std::wstring text(kMaxUtf16ToUtf8Units, L'z');
    // This lone surrogate has index 32767, the first one outside the bound; if it were converted,
    // the result would be empty.
    text += L'\xd800';
    EXPECT_EQ(Utf16ToUtf8(text.c_str()), std::string(kMaxUtf16ToUtf8Units, 'z'));
}

}  // namespace
