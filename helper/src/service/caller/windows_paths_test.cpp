/*
 * Checks the path functions on literal text, so the files named need not exist. Results are
 * compared as UTF-8, which keeps failure messages readable.
 */
#include "service/caller/windows_paths.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace helper::caller {
namespace {

std::string utf8(std::u16string_view text) { return utf8_from_utf16(text); }

TEST(InstalledHostPath, IsTamselInTheFolderAboveTheHelpersFolder) {
    struct Case {
        std::u16string_view helper;
        std::optional<std::u16string_view> host;
    };
    // `C:\helper\helper.exe` is the shortest layout that works: it shrinks to `C:\helper`, then to
    // `C:`, and the host is `C:\tamsel.exe`. One level less gives none.
    const Case cases[] = {
        {u"C:\\Program Files\\Velmora\\helper\\helper.exe",
         u"C:\\Program Files\\Velmora\\tamsel.exe"},
        {u"C:\\Velmora\\helper\\helper.exe", u"C:\\Velmora\\tamsel.exe"},
        {u"C:\\helper\\helper.exe", u"C:\\tamsel.exe"},
        {u"\\\\server\\share\\Velmora\\helper\\helper.exe",
         u"\\\\server\\share\\Velmora\\tamsel.exe"},
        {u"C:\\helper.exe", std::nullopt},
        {u"helper.exe", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto host = installed_host_path(c.helper);
        // Ends the test on a mismatch, so that when `host` has a value below, `c.host` has one too
        // and may be dereferenced.
        ASSERT_EQ(host.has_value(), c.host.has_value()) << utf8(c.helper);
        if (host) {
            EXPECT_EQ(utf8(*host), utf8(*c.host)) << utf8(c.helper);
        }
    }
}

TEST(WithoutVerbatimPrefix, GivesThePathThatTheWin32RulesRead) {
    EXPECT_EQ(utf8(without_verbatim_prefix(u"\\\\?\\C:\\Velmora\\tamsel.exe")),
              "C:\\Velmora\\tamsel.exe");
    EXPECT_EQ(utf8(without_verbatim_prefix(u"\\\\?\\UNC\\server\\share\\tamsel.exe")),
              "\\\\server\\share\\tamsel.exe");
    EXPECT_EQ(utf8(without_verbatim_prefix(u"C:\\Velmora\\tamsel.exe")), "C:\\Velmora\\tamsel.exe");
    // The device prefix `\\.\` differs from `\\?\` in one character and must stay.
    EXPECT_EQ(utf8(without_verbatim_prefix(u"\\\\.\\C:\\tamsel.exe")), "\\\\.\\C:\\tamsel.exe");
}

TEST(FileNameOf, IsWhatFollowsTheLastSeparator) {
    EXPECT_EQ(utf8(file_name_of(u"C:\\Velmora\\helper\\NimbrelCore.exe")), "NimbrelCore.exe");
    EXPECT_EQ(utf8(file_name_of(u"C:/Velmora/tamsel.exe")), "tamsel.exe");
    EXPECT_EQ(utf8(file_name_of(u"tamsel.exe")), "tamsel.exe");
    // A path that ends in a separator has an empty file name, not its last folder's name.
    EXPECT_EQ(utf8(file_name_of(u"C:\\Velmora\\")), "");
}

}  // namespace
}  // namespace helper::caller
