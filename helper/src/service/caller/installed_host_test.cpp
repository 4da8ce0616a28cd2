/*
 * Tests the two halves of recognizing the host: comparing a reported image path with the known
 * forms, and finding those forms from the helper's own path. The first half is given a ready
 * InstalledHost and needs just the fake's name comparison. The second checks the recorded calls as
 * well as the paths, so an extra or missing resolution fails it.
 */
#include "service/caller/installed_host.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "service/caller/testing/fake_owner_system.h"

namespace helper::caller {
namespace {

using testing::FakeOwnerSystem;

// Converts to UTF-8 so that failure messages are readable.
std::string utf8(std::u16string_view text) { return utf8_from_utf16(text); }

TEST(NamesInstalledHost, ComparesEachPartWithTheHostsLongOrShortNameAsTextAlone) {
    // Two folders have short names, so the cases can mix long and short forms within one path.
    const InstalledHost host{u"C:\\Program Files\\Velmora Apps\\tamsel.exe",
                             u"C:\\PROGRA~1\\VELMOR~1\\tamsel.exe"};
    struct Case {
        std::u16string_view image;
        bool host;
    };
    // The host splits into four parts, and each may match in either form on its own. VELMOR~1
    // ahead of PROGRA~1 has four parts too, but the second part matches neither name for that
    // position. A doubled or trailing backslash adds an empty part and makes five, while forward
    // slashes do not separate, leaving one part.
    const Case cases[] = {
        {u"C:\\Program Files\\Velmora Apps\\tamsel.exe", true},
        {u"c:\\PROGRAM FILES\\velmora apps\\TAMSEL.EXE", true},
        {u"C:\\PROGRA~1\\VELMOR~1\\tamsel.exe", true},
        {u"C:\\progra~1\\Velmora Apps\\tamsel.exe", true},
        {u"C:\\Program Files\\VELMOR~1\\tamsel.exe", true},
        {u"\\\\?\\C:\\Program Files\\Velmora Apps\\tamsel.exe", true},
        // Another folder's short name, or a short name in another place.
        {u"C:\\PROGRA~2\\VELMOR~1\\tamsel.exe", false},
        {u"C:\\VELMOR~1\\PROGRA~1\\tamsel.exe", false},
        {u"D:\\PROGRA~1\\VELMOR~1\\tamsel.exe", false},
        // Names that may reach the same file only once resolved, which a caller's never is.
        {u"\\\\server\\share\\Program Files\\Velmora Apps\\tamsel.exe", false},
        {u"\\\\?\\UNC\\server\\share\\Program Files\\Velmora Apps\\tamsel.exe", false},
        {u"\\\\127.0.0.1@8080\\DavWWWRoot\\Program Files\\Velmora Apps\\tamsel.exe", false},
        {u"\\\\.\\C:\\Program Files\\Velmora Apps\\tamsel.exe", false},
        {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\Program Files\\Velmora Apps\\tamsel.exe",
         false},
        {u"\\Device\\HarddiskVolume3\\Program Files\\Velmora Apps\\tamsel.exe", false},
        {u"C:\\Program Files\\Velmora Apps\\x\\..\\tamsel.exe", false},
        {u"C:/Program Files/Velmora Apps/tamsel.exe", false},
        {u"C:\\Program Files\\\\Velmora Apps\\tamsel.exe", false},
        {u"C:\\Program Files\\Velmora Apps\\tamsel.exe\\", false},
        {u"C:\\Program Files\\Velmora Apps\\tamsel.ex", false},
        {u"", false},
    };
    FakeOwnerSystem names;
    const SamePath same_path = [&](auto a, auto b) { return names.same_path(a, b); };
    for (const auto& c : cases) {
        EXPECT_EQ(names_installed_host(c.image, host, same_path), c.host) << utf8(c.image);
    }
    // Both sides are empty here, which must still not count as a match.
    EXPECT_FALSE(names_installed_host(u"", {}, same_path)) << "no host, no match";
}

TEST(LocateInstalledHost, ResolvesTheHelpersOwnPathAndTheHostsFolderOnce) {
    struct Case {
        const char* name;
        std::u16string_view helper;
        // Zero-based position of the system call that fails: 0 is long_path, 1 is short_path.
        // Empty means that none fails.
        std::optional<std::size_t> failing_call;
        InstalledHost expected;
        std::vector<std::string> calls;
    };
    // For the usual layout the helper's name and folder are dropped and the host's name is added
    // to the folder above. When short_path fails, the short form stays equal to the long one. When
    // long_path fails, or there is no folder above, both forms are empty and short_path is not
    // asked for.
    const Case cases[] = {
        {"the layout",
         u"C:\\Program Files\\Velmora\\helper\\helper.exe",
         std::nullopt,
         {u"C:\\Program Files\\Velmora\\tamsel.exe", u"C:\\PROGRA~1\\Velmora\\tamsel.exe"},
         {"long_path C:\\Program Files\\Velmora\\helper\\helper.exe",
          "short_path C:\\Program Files\\Velmora\\"}},
        {"a drive's root above the helper's folder",
         u"C:\\helper\\helper.exe",
         std::nullopt,
         {u"C:\\tamsel.exe", u"C:\\tamsel.exe"},
         {"long_path C:\\helper\\helper.exe", "short_path C:\\"}},
        {"no short names to be had",
         u"C:\\Program Files\\Velmora\\helper\\helper.exe",
         1,
         {u"C:\\Program Files\\Velmora\\tamsel.exe", u"C:\\Program Files\\Velmora\\tamsel.exe"},
         {"long_path C:\\Program Files\\Velmora\\helper\\helper.exe",
          "short_path C:\\Program Files\\Velmora\\"}},
        {"its own path unresolved",
         u"C:\\Program Files\\Velmora\\helper\\helper.exe",
         0,
         {},
         {"long_path C:\\Program Files\\Velmora\\helper\\helper.exe"}},
        {"no folder above its own",
         u"C:\\helper.exe",
         std::nullopt,
         {},
         {"long_path C:\\helper.exe"}},
        {"its own path unknown", u"", std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        // A new fake for each case, so recorded calls and the failing position start afresh.
        FakeOwnerSystem system;
        system.add_short_path(u"C:\\Program Files\\Velmora\\", u"C:\\PROGRA~1\\Velmora\\");
        if (c.failing_call) system.fail_call(*c.failing_call);
        const auto host = locate_installed_host(system, c.helper);
        EXPECT_EQ(utf8(host.long_path), utf8(c.expected.long_path)) << c.name;
        EXPECT_EQ(utf8(host.short_path), utf8(c.expected.short_path)) << c.name;
        // Compares the whole list, order included: an empty helper path must cause no call.
        EXPECT_EQ(system.calls(), c.calls) << c.name;
    }
}

}  // namespace
}  // namespace helper::caller
