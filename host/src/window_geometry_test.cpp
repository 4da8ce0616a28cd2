/*
 * Checks ScaleToDpi at 96, 120 and 144 DPI, including a negative origin.
 */
#include "window_geometry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

// Lets GoogleTest print readable values on a mismatch. It stays outside the unnamed namespace,
// beside PixelPlacement's own scope, so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const PixelPlacement& p) {
    return out << "(" << p.x << ", " << p.y << ", " << p.width << " x " << p.height << ")";
}

namespace {

struct ScalingCase {
    const char* name;
    LogicalPoint origin;
    LogicalSize size;
    unsigned dpi;
    PixelPlacement expected;
};

class ScaleToDpiCases : public testing::TestWithParam<ScalingCase> {};

TEST_P(ScaleToDpiCases, ScalesAndTruncatesTowardZero) {
    const ScalingCase& c = GetParam();
    EXPECT_EQ(ScaleToDpi(c.origin, c.size, c.dpi), c.expected);
}

// At 120 DPI the factor is 1.25, so 375 x 770 gives 468.75 x 962.5 and is cut to 468 x 962. At 144
// DPI the width 562.5 becomes 562.
INSTANTIATE_TEST_SUITE_P(
    Monitors, ScaleToDpiCases,
    testing::Values(
        ScalingCase{"dpi_96_unchanged", {10, 10}, {375, 770}, 96, {10, 10, 375, 770}},
        ScalingCase{"dpi_144_one_and_a_half", {10, 10}, {375, 770}, 144, {15, 15, 562, 1155}},
        ScalingCase{"dpi_120_truncates_fractions", {10, 10}, {375, 770}, 120, {12, 12, 468, 962}},
        // A monitor left of the primary one has negative coordinates: -12.5 becomes -12, not -13.
        ScalingCase{
            "negative_origin_toward_zero", {-10, -30}, {375, 770}, 120, {-12, -37, 468, 962}}),
    [](const testing::TestParamInfo<ScalingCase>& info) { return std::string(info.param.name); });

}  // namespace
