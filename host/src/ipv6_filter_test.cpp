/*
 * Runs MatchesIpv6Filter over a table of address texts, one generated test per row. A row pairs a
 * text with the expected verdict, so a new boundary needs only another row. The rows cover the
 * range limits, the digit count of the second group, zone cutting and texts too short to hold both
 * groups.
 */
#include "ipv6_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FilterCase {
    const char* name;
    const char* address;
    bool accepted;
};

class Ipv6FilterCases : public testing::TestWithParam<FilterCase> {};

TEST_P(Ipv6FilterCases, AcceptsOnlyFourDigitGroupsFrom8000To8FFF) {
    EXPECT_EQ(MatchesIpv6Filter(GetParam().address), GetParam().accepted) << GetParam().address;
}

// 2409:8000::/20 fixes the first group and the top hex digit of the second: 8000 and 8FFF pass,
// 7fff and 9000 fail. 800 means 0x0800 and so lies outside; 08a1e fails for its fifth digit. In
// 2409:%8a1e the cut at the percent sign leaves 2409:, with no second group.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Ipv6FilterCases,
    testing::Values(FilterCase{"typical_global", "2409:8a1e:1:2::3", true},
                    FilterCase{"upper_case_top_of_range", "2409:8FFF::1", true},
                    FilterCase{"bottom_of_range", "2409:8000::1", true},
                    FilterCase{"mixed_case_second_group", "2409:8aBc::1", true},
                    FilterCase{"second_group_is_last", "2409:8a1e", true},
                    FilterCase{"zone_is_cut_off", "2409:8a1e::5%12", true},
                    FilterCase{"zone_hides_a_bad_tail", "2409:8a1e%zz:zz", true},
                    FilterCase{"three_digits_value_0800", "2409:800:1::1", false},
                    FilterCase{"just_above_range", "2409:9000::1", false},
                    FilterCase{"just_below_range", "2409:7fff::1", false},
                    FilterCase{"empty_second_group", "2409::1", false},
                    FilterCase{"other_first_group", "2408:8a1e::1", false},
                    FilterCase{"link_local", "fe80::1", false},
                    FilterCase{"five_digit_second_group", "2409:08a1e::1", false},
                    FilterCase{"non_hex_in_second_group", "2409:8g00::1", false},
                    FilterCase{"five_characters", "2409:", false},
                    FilterCase{"short_after_zone_cut", "2409:%8a1e", false},
                    FilterCase{"prefix_without_colon", "24098a1e::1", false},
                    FilterCase{"empty", "", false}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
