/*
 * Checks how a command line is cut into arguments and how those arguments choose the helper's
 * mode. Tables of inputs drive both functions, and the split cases go through a wrapper that
 * supplies a fixed executable path. The last test chains the steps: UTF-16 to UTF-8, then the
 * split, then the choice of mode.
 */
#include "service/windows/command_line.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace helper::service {
namespace {

using Arguments = std::vector<std::string>;

// The path holds a blank, so the empty-line test also shows that it comes back as one argument and
// is not itself split.
Arguments split(std::string_view line) {
    return split_command_line(line, [] { return std::string("C:\\from module\\helper.exe"); });
}

TEST(CommandLine, SplitsByTheSystemRules) {
    struct Case {
        std::string_view line;
        Arguments expected;
    };
    // The first word follows rules of its own: in `"C:\dir\" install` the second quote ends the
    // path and the backslash stays. In later words backslashes before a quote count in pairs:
    // `a\\"b c"` has two, giving one backslash and a grouping quote, hence `a\b c`; `a\\\"b` has
    // three, giving one backslash and a literal quote, hence `a\"b`.
    const Case cases[] = {
        {"helper.exe", {"helper.exe"}},
        {"helper.exe   \t ", {"helper.exe"}},
        {"helper.exe install", {"helper.exe", "install"}},
        {"helper.exe \tinstall  uninstall\t", {"helper.exe", "install", "uninstall"}},
        // The program path: quotes run to the next quote and backslashes never escape.
        {"\"C:\\Program Files\\helper.exe\" install", {"C:\\Program Files\\helper.exe", "install"}},
        {"\"C:\\dir\\\" install", {"C:\\dir\\", "install"}},
        {"\"a b\"c d", {"a b", "c", "d"}},
        {"C:\\x\"y z", {"C:\\x\"y", "z"}},
        {" install", {"", "install"}},
        // Quotes group and are removed; an empty pair is an empty argument.
        {"h \"install\"", {"h", "install"}},
        {"h \"install \"", {"h", "install "}},
        {"h \"\"", {"h", ""}},
        {"h \"\" install", {"h", "", "install"}},
        {"h in\"st all\"", {"h", "inst all"}},
        {"h \"unterminated arg", {"h", "unterminated arg"}},
        // Backslashes are literal except before a quote.
        {"h a\\b c\\\\d", {"h", "a\\b", "c\\\\d"}},
        {"h a\\\"b", {"h", "a\"b"}},
        {"h a\\\\\"b c\"", {"h", "a\\b c"}},
        {"h a\\\\\\\"b", {"h", "a\\\"b"}},
        {"h \"a\\\\\" b", {"h", "a\\", "b"}},
        {"h trailing\\", {"h", "trailing\\"}},
        // Runs of quotes: every third one inside quotes is literal.
        {"h \"a\"\"b\"", {"h", "a\"b"}},
        {"h \"\"\"a\"\"\" b", {"h", "\"a\"", "b"}},
        {"h a\"\"\"\"b", {"h", "a\"b"}},
        // Only space and tab separate.
        {"h a\nb\vc", {"h", "a\nb\vc"}},
        // Non-ASCII passes through untouched.
        {"h \xc3\xa9t\xc3\xa9 \"\xe2\x82\xac x\"", {"h", "\xc3\xa9t\xc3\xa9", "\xe2\x82\xac x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split(c.line), c.expected) << c.line;
    }
}

TEST(CommandLine, EmptyLineIsTheExecutablePathAlone) {
    EXPECT_EQ(split(""), Arguments{"C:\\from module\\helper.exe"});
    bool asked = false;
    // The callback only sets a flag, which must stay unset for a line that has text.
    split_command_line("helper.exe", [&] {
        asked = true;
        return std::string();
    });
    EXPECT_FALSE(asked);
}

TEST(CommandLine, ModeTable) {
    struct Case {
        Arguments arguments;
        Result<HelperMode> expected;
    };
    const auto unknown = [](std::string word) {
        return Result<HelperMode>{fail("unknown helper command: " + std::move(word))};
    };
    const Result<HelperMode> too_many = fail("helper accepts at most one command");
    // The word must match exactly: capitals, a trailing blank or a leading dash make it unknown. A
    // further argument counts even when it is empty, so `uninstall` followed by an empty string is
    // too many.
    const Case cases[] = {
        {{"helper"}, HelperMode::service},
        {{"helper", "install"}, HelperMode::install},
        {{"helper", "uninstall"}, HelperMode::uninstall},
        {{"helper", "Install"}, unknown("Install")},
        {{"helper", "UNINSTALL"}, unknown("UNINSTALL")},
        {{"helper", "install "}, unknown("install ")},
        {{"helper", "--install"}, unknown("--install")},
        {{"helper", "/install"}, unknown("/install")},
        {{"helper", ""}, unknown("")},
        {{"helper", "run"}, unknown("run")},
        // The word test comes before the count test.
        {{"helper", "start", "install"}, unknown("start")},
        {{"helper", "", "install", "x"}, unknown("")},
        {{"helper", "install", "uninstall"}, too_many},
        {{"helper", "uninstall", ""}, too_many},
        {{"helper", "install", "install"}, too_many},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(helper_mode_from_arguments(c.arguments), c.expected)
            << testing::PrintToString(c.arguments);
    }
}

TEST(CommandLine, UnpairedSurrogateInTheWordReadsAsReplacementCharacter) {
    // The literal is in two parts because a \x escape takes every hex digit that follows, and `c`
    // is one. D800 is the first half of a surrogate pair, here without its second half.
    const std::u16string line =
        u"helper.exe ab\xD800"
        u"c";
    const auto arguments = split(utf8_from_utf16(line));
    const auto mode = helper_mode_from_arguments(arguments);
    ASSERT_FALSE(mode);
    // EF BF BD is U+FFFD in UTF-8, put in place of the lone surrogate; the characters on both
    // sides survive.
    EXPECT_EQ(mode.error().message,
              "unknown helper command: ab\xEF\xBF\xBD"
              "c");
}

}  // namespace
}  // namespace helper::service
