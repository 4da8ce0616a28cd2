/*
 * Compares whole reports with their exact text, from a message alone to causes with several lines,
 * so a change of one blank or newline shows up. The test with eleven causes looks at its last two
 * lines only.
 */
#include "service/windows/error_report.h"

#include <gtest/gtest.h>

namespace helper::service {
namespace {

TEST(ErrorReport, MessageWithoutCausesIsOneLine) {
    EXPECT_EQ(render_error_report(ErrorChain::from_message("helper accepts at most one command")),
              "Error: helper accepts at most one command\n");
}

TEST(ErrorReport, SingleCauseIsIndentedByFourBlanks) {
    const ErrorChain error{"IO error in winapi call",
                           {"Service controller connect failed. (os error 1063)"}};
    EXPECT_EQ(render_error_report(error),
              "Error: IO error in winapi call\n"
              "\n"
              "Caused by:\n"
              "    Service controller connect failed. (os error 1063)\n");
}

TEST(ErrorReport, SeveralCausesAreNumberedFromZeroInAFieldOfFive) {
    const ErrorChain error{"open Windows service manager",
                           {"IO error in winapi call", "Access denied. (os error 5)"}};
    EXPECT_EQ(render_error_report(error),
              "Error: open Windows service manager\n"
              "\n"
              "Caused by:\n"
              "    0: IO error in winapi call\n"
              "    1: Access denied. (os error 5)\n");
}

TEST(ErrorReport, IndexesBeyondOneDigitStayRightAligned) {
    ErrorChain error{"top", {}};
    // Eleven causes give indexes 0 to 10, the shortest list that reaches two digits.
    for (int i = 0; i < 11; ++i) error.causes.push_back(std::string("c").append(std::to_string(i)));
    const std::string report = render_error_report(error);
    // The leading newline ties the match to the start of a line, so the blanks before 9 and 10 are
    // checked exactly: four and three.
    EXPECT_NE(report.find("\n    9: c9\n   10: c10\n"), std::string::npos) << report;
}

TEST(ErrorReport, ContinuationLinesOfACauseAreIndented) {
    // A single cause indents by 4, and the carriage return stays before its newline.
    EXPECT_EQ(render_error_report(ErrorChain{"top", {"first\nsecond\r\nthird"}}),
              "Error: top\n\nCaused by:\n    first\n    second\r\n    third\n");
    // With two causes, `b2` gets 7 blanks to stand under `b1`, after the label `    1: `.
    EXPECT_EQ(render_error_report(ErrorChain{"top", {"a", "b1\nb2"}}),
              "Error: top\n\nCaused by:\n    0: a\n    1: b1\n       b2\n");
}

}  // namespace
}  // namespace helper::service
