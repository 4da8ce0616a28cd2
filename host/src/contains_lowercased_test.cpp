/*
 * Checks ContainsLowercased against a table of text, fragment and expected result, covering empty
 * input, letter case, position and characters beyond ASCII.
 */
#include "contains_lowercased.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ContainsCase {
    const char* name;
    std::wstring text;
    std::wstring fragment;
    bool found;
};

class ContainsLowercasedCases : public testing::TestWithParam<ContainsCase> {};

TEST_P(ContainsLowercasedCases, LowersTheTextOnly) {
    EXPECT_EQ(ContainsLowercased(GetParam().text, GetParam().fragment), GetParam().found);
}

// An empty fragment is found even in empty text, because find returns position 0 there. "TUN" is
// not found in "tunnel": only the text is lowered, so an upper-case fragment has nothing to match.
// The non-ASCII fragment is already lower case and passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, ContainsLowercasedCases,
    testing::Values(ContainsCase{"empty_fragment_in_empty_text", L"", L"", true},
                    ContainsCase{"empty_fragment_in_text", L"Ethernet", L"", true},
                    ContainsCase{"fragment_longer_than_text", L"tu", L"tun", false},
                    ContainsCase{"mixed_case_text", L"Velmora TuNnel Adapter", L"tun", true},
                    ContainsCase{"upper_case_fragment_is_not_lowered", L"tunnel", L"TUN", false},
                    ContainsCase{"at_the_end", L"Adapter META", L"meta", true},
                    ContainsCase{"absent", L"Intel(R) Ethernet Connection", L"tun", false},
                    ContainsCase{"split_by_other_text", L"tu-n", L"tun", false},
                    ContainsCase{"beside_non_ascii", L"\x00c4thernet-TUN \x4e2d", L"tun", true},
                    ContainsCase{"non_ascii_fragment", L"WLAN \x00e9\x4e2d", L"\x00e9\x4e2d",
                                 true}),
    [](const testing::TestParamInfo<ContainsCase>& info) { return std::string(info.param.name); });

}  // namespace
