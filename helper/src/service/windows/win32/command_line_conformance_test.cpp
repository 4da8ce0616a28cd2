/*
 * Compares split_command_line with the Windows function CommandLineToArgvW on the same lines, so
 * the expected results come from the running system and not from a hand-written table.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/win32/text.h"
#include "service/windows/command_line.h"

namespace helper::service {
namespace {

using CommandLineToArgv = LPWSTR*(WINAPI*)(LPCWSTR, int*);

// The system's own splitting, loaded at run time so the helper never links shell32.
std::vector<std::string> system_split(const std::wstring& line) {
    const HMODULE shell = LoadLibraryW(L"shell32.dll");
    // The placeholder makes the comparison fail visibly instead of skipping it.
    if (shell == nullptr) return {"<no shell32>"};
    const auto split = reinterpret_cast<CommandLineToArgv>(
        reinterpret_cast<void*>(GetProcAddress(shell, "CommandLineToArgvW")));
    std::vector<std::string> out;
    int count = 0;
    if (LPWSTR* argv = split(line.c_str(), &count)) {
        // Each argument is copied as UTF-8, because the array and its strings share one block that
        // LocalFree releases.
        for (int i = 0; i < count; ++i) out.push_back(utf16_to_utf8_lossy(argv[i]));
        LocalFree(argv);
    }
    FreeLibrary(shell);
    return out;
}

TEST(CommandLineConformance, SplitsLikeTheSystem) {
    // Quotes and backslashes are the hard part. In the raw text h a\\"b c" the two backslashes
    // before the quote become one and the quote opens a quoted part, giving the argument a\b c.
    const wchar_t* lines[] = {
        L"helper.exe",
        L"helper.exe install",
        L"\"C:\\Program Files\\helper.exe\" install",
        L"\"C:\\dir\\\" install",
        L"\"a b\"c d",
        L"C:\\x\"y z",
        L" install",
        L"h \"install \"",
        L"h \"\" install",
        L"h in\"st all\"",
        L"h \"unterminated arg",
        L"h a\\b c\\\\d",
        L"h a\\\"b",
        L"h a\\\\\"b c\"",
        L"h a\\\\\\\"b",
        L"h \"a\\\\\" b",
        L"h trailing\\",
        L"h \"a\"\"b\"",
        L"h \"\"\"a\"\"\" b",
        L"h a\"\"\"\"b",
        L"h \"\"\"\"\"\" x",
        L"h a\nb\vc\t d",
        L"h \x00e9t\x00e9 \"\x20ac x\"",
    };
    for (const wchar_t* line : lines) {
        const std::string utf8 = utf16_to_utf8_lossy(line);
        // The system gets the UTF-16 line and the helper its UTF-8 form, so non-ASCII arguments
        // are compared too.
        EXPECT_EQ(split_command_line(utf8, [] { return std::string(); }), system_split(line))
            << utf8;
    }
}

}  // namespace
}  // namespace helper::service
