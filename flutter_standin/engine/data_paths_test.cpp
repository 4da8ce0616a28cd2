/*
 * Runs ResolveDataPath over a table of base, path and expected result; each row becomes a test of
 * its own.
 */
#include "data_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
    // Becomes part of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::wstring base;
    std::wstring path;
    std::wstring expected;
};

class ResolveDataPathCases : public testing::TestWithParam<PathCase> {};

TEST_P(ResolveDataPathCases, JoinsOnlyRelativePaths) {
    EXPECT_EQ(flutter_standin::ResolveDataPath(GetParam().base, GetParam().path),
              GetParam().expected);
}

// The base "C:\" already ends in a separator and gets no second one, while ".\data" is joined as
// it stands: the dot is not folded away.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveDataPathCases,
    testing::Values(
        PathCase{"relative", L"C:\\Program Files\\App", L"data\\icudtl.dat",
                 L"C:\\Program Files\\App\\data\\icudtl.dat"},
        PathCase{"base_with_separator", L"C:\\", L"data\\app.so", L"C:\\data\\app.so"},
        PathCase{"drive_absolute", L"C:\\App", L"D:\\data\\app.so", L"D:\\data\\app.so"},
        PathCase{"drive_absolute_forward_slash", L"C:\\App", L"d:/data", L"d:/data"},
        PathCase{"rooted", L"C:\\App", L"\\data", L"\\data"},
        PathCase{"unc", L"C:\\App", L"\\\\server\\share\\data", L"\\\\server\\share\\data"},
        PathCase{"dot_relative", L"Z:\\tmp\\a b", L".\\data", L"Z:\\tmp\\a b\\.\\data"},
        PathCase{"no_base_keeps_path", L"", L"data", L"data"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
