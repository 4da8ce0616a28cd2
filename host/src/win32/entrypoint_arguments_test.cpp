/*
 * Feeds fixed command lines to EntrypointArgumentsFromCommandLine, so splitting and conversion are
 * checked without depending on how the test program was started.
 */
#include "win32/entrypoint_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CommandLineCase {
    const char* name;
    std::wstring command_line;
    std::vector<std::string> expected;
};

class EntrypointArgumentCases : public testing::TestWithParam<CommandLineCase> {};

TEST_P(EntrypointArgumentCases, SkipsTheProgramNameAndConvertsEachArgument) {
    EXPECT_EQ(EntrypointArgumentsFromCommandLine(GetParam().command_line.c_str()),
              GetParam().expected);
}

// The non_ascii row is one argument of two characters: U+00E4 becomes C3 A4 and U+4E2D becomes E4
// B8 AD. D800 is a high surrogate with no partner, so that argument converts to an empty string
// while first and last keep their positions.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, EntrypointArgumentCases,
    testing::Values(
        CommandLineCase{"program_only", L"C:\\Velmora\\tamsel.exe", {}},
        CommandLineCase{
            "quoted_program_with_space", L"\"C:\\Program Files\\Velmora\\tamsel.exe\"", {}},
        CommandLineCase{"two_arguments_space_kept",
                        L"tamsel.exe --minimized \"open settings\"",
                        {"--minimized", "open settings"}},
        CommandLineCase{"empty_quoted_argument_kept", L"tamsel.exe \"\" last", {"", "last"}},
        CommandLineCase{"non_ascii", L"tamsel.exe \x00e4\x4e2d", {"\xc3\xa4\xe4\xb8\xad"}},
        CommandLineCase{"invalid_utf16_becomes_empty_in_place",
                        L"tamsel.exe first \xd800 last",
                        {"first", "", "last"}}),
    [](const testing::TestParamInfo<CommandLineCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and the names must be
        // unique within the suite.
        return std::string(info.param.name);
    });

}  // namespace
