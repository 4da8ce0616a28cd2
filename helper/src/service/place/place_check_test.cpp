/*
 * Runs the whole installation check against a fake system that holds the facts in memory and
 * records which drives and elements were read. Elements a test does not override count as properly
 * protected, so each test changes just the facts it is about. The records matter as much as the
 * results: they show that the check goes from the root down and stops at the first failure.
 * Refusals are expected under the installation advice, failed reads under the step that failed.
 */
#include "service/place/place_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/place/testing/fake_place_system.h"

namespace helper::place {
namespace {

using namespace testing;

constexpr std::u16string_view helper_exe = u"C:\\Apps\\Velmora\\helper\\helper.exe";
// The order is that of the check, and tests pick elements by index: 4 is helper.exe and 5 is the
// Core.
const std::vector<std::u16string> whole_chain = {
    u"C:\\",
    u"C:\\Apps",
    u"C:\\Apps\\Velmora",
    u"C:\\Apps\\Velmora\\helper",
    u"C:\\Apps\\Velmora\\helper\\helper.exe",
    u"C:\\Apps\\Velmora\\helper\\NimbrelCore.exe",
};
// Holds the folder of helper_exe, so it fits only refusals for that path. Tests with another path
// compare the causes alone.
const std::string advice =
    "not installing the helper service from C:\\Apps\\Velmora\\helper: install Velmora with its "
    "setup program, or move it into a folder that only administrators can change, such as one "
    "under Program Files";

// What Wine shows of an element `chmod o+w` made writable for everyone.
ElementFacts writable_by_everyone(std::u16string path) {
    auto facts = protected_element(std::move(path));
    // Added to an otherwise protected list, so this one entry is the only reason for a refusal.
    facts.access_list->push_back({access_allowed_ace_type, 0, modify, std::string(everyone_sid)});
    return facts;
}

// No fact is overridden here. The drive is read once, by its root, and all six elements are read,
// because nothing ends the walk early.
TEST(CheckInstallPlace, ReadsTheWholeChainOfWhatTheSetupProgramMakes) {
    FakePlaceSystem system;
    EXPECT_TRUE(check_install_place(system, helper_exe));
    EXPECT_EQ(system.drives_read, std::vector<std::u16string>{u"C:\\"});
    EXPECT_EQ(system.elements_read, whole_chain);
}

// The report names the topmost element that fails (a link higher up sends everything below
// elsewhere), what fails of it, and what to do instead; nothing below it is read.
TEST(CheckInstallPlace, NamesTheTopmostElementThatFailsAndWhatFails) {
    struct Case {
        const char* name;
        std::vector<std::u16string> writable;
        std::u16string named;
    };
    // In the last case three elements are writable, but only `C:\Apps` may be named, since it
    // comes first on the way down.
    const Case cases[] = {
        {"the helper's folder", {u"C:\\Apps\\Velmora\\helper"}, u"C:\\Apps\\Velmora\\helper"},
        {"helper.exe", {whole_chain[4]}, whole_chain[4]},
        {"the Core", {whole_chain[5]}, whole_chain[5]},
        {"a folder above, and the files below",
         {u"C:\\Apps", whole_chain[4], whole_chain[5]},
         u"C:\\Apps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlaceSystem system;
        system.account_names["S-1-1-0"] = "Everyone";
        // Everything not listed here keeps the fake's protected facts.
        for (const auto& path : c.writable)
            system.elements.emplace(path, writable_by_everyone(path));
        const auto result = check_install_place(system, helper_exe);
        ASSERT_FALSE(result);
        // Copies UTF-16 units into single bytes, which is right only because these paths are
        // ASCII.
        const std::string place(c.named.begin(), c.named.end());
        // The same entry is judged by role: on a folder above, only the right to delete is
        // reported, while on the helper's own folder and the programs the rights to create and
        // write are reported as well.
        const std::string rights =
            c.named == u"C:\\Apps" ? "delete"
                                   : "create files / write data, create folders / append "
                                     "data, write extended attributes, write attributes, delete";
        EXPECT_EQ(
            result.error(),
            (ErrorChain{advice, {place + ": Everyone may change or replace it (" + rights + ")"}}));
        // The failing element must also be the last one read, which proves that the walk stopped
        // there.
        EXPECT_EQ(system.elements_read.back(), c.named);
    }
}

TEST(CheckInstallPlace, RefusesAPathOrDriveBeforeItReadsAnElement) {
    // The path is judged before the drive, so here not even the drive may have been read.
    FakePlaceSystem percent;
    const auto with_percent = check_install_place(percent, u"C:\\%APPS%\\helper\\helper.exe");
    ASSERT_FALSE(with_percent);
    EXPECT_EQ(with_percent.error().causes,
              std::vector<std::string>{"C:\\%APPS%\\helper\\helper.exe: the path holds %, which "
                                       "the service manager would expand"});
    EXPECT_TRUE(percent.drives_read.empty());

    FakePlaceSystem subst;
    subst.drive_answer = DriveFacts{drive_fixed, u"\\??\\C:\\Users\\me\\stick"};
    const auto on_subst = check_install_place(subst, helper_exe);
    ASSERT_FALSE(on_subst);
    EXPECT_EQ(on_subst.error(),
              (ErrorChain{advice,
                          {"C: is a drive letter for the folder C:\\Users\\me\\stick (made with "
                           "subst), which the service, running as LocalSystem, does not see"}}));
    EXPECT_TRUE(subst.elements_read.empty());

    FakePlaceSystem removable;
    removable.drive_answer = DriveFacts{drive_removable, u"\\Device\\HarddiskVolume9"};
    const auto on_stick = check_install_place(removable, helper_exe);
    ASSERT_FALSE(on_stick);
    EXPECT_EQ(on_stick.error().causes,
              std::vector<std::string>{"C: is a removable drive, whose files can be changed "
                                       "away from this computer"});
    EXPECT_TRUE(removable.elements_read.empty());
}

// The chain is the one the full path names: an 8.3 name or a `\\?\` prefix leads to the same
// folders, and a link on the way shows as the path that the handle reached.
TEST(CheckInstallPlace, ChecksTheFullPathsChain) {
    FakePlaceSystem system;
    // The fake resolves the short name to the long path, and the elements read must then be those
    // of the long path, not of the one passed in.
    system.full_paths[u"C:\\Apps\\VELMOR~1\\helper\\helper.exe"] = std::u16string(helper_exe);
    EXPECT_TRUE(check_install_place(system, u"C:\\Apps\\VELMOR~1\\helper\\helper.exe"));
    EXPECT_EQ(system.elements_read, whole_chain);

    FakePlaceSystem linked;
    auto junction = protected_element(u"C:\\Apps\\Velmora");
    // Owner and access list stay as protected, so the differing final path alone causes the
    // refusal. The element is still stored under the path by which the chain asks for it.
    junction.final_path = u"C:\\Users\\me\\Velmora";
    linked.elements.emplace(junction.path, junction);
    const auto result = check_install_place(linked, helper_exe);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().causes,
              std::vector<std::string>{
                  "C:\\Apps\\Velmora: it leads to C:\\Users\\me\\Velmora (a link on the way)"});
}

TEST(CheckInstallPlace, AMissingCorePassesAnElementThatCannotBeReadFails) {
    FakePlaceSystem no_core;
    // Code 2 is the Win32 code for a file that was not found, the one failure that the Core's
    // entry may have.
    no_core.elements.emplace(whole_chain[5], CallResult<ElementFacts>(std::unexpect, 2u));
    EXPECT_TRUE(check_install_place(no_core, helper_exe));

    struct Case {
        std::u16string path;
        std::uint32_t code;
    };
    // Each case misses the exception in its own way: the Core with another code, helper.exe with
    // the code that only the Core may have, and a folder with an unrelated one.
    const Case cases[] = {{whole_chain[5], 5}, {whole_chain[4], 2}, {whole_chain[1], 32}};
    for (const auto& c : cases) {
        FakePlaceSystem system;
        system.elements.emplace(c.path, CallResult<ElementFacts>(std::unexpect, c.code));
        const auto result = check_install_place(system, helper_exe);
        ASSERT_FALSE(result);
        const std::string code = std::to_string(c.code);
        // A failed read says nothing against the place, so the step takes the position of the
        // advice and the system's text is the cause.
        EXPECT_EQ(
            result.error(),
            (ErrorChain{"read the access rights of " + std::string(c.path.begin(), c.path.end()),
                        {"system text " + code + " (os error " + code + ")"}}));
    }

    FakePlaceSystem no_drive;
    // A drive that cannot be read is reported by its letter, `C:`, without the backslash of the
    // root that was asked for.
    no_drive.drive_answer = CallResult<DriveFacts>(std::unexpect, 15u);
    EXPECT_EQ(check_install_place(no_drive, helper_exe).error(),
              (ErrorChain{"read the drive C:", {"system text 15 (os error 15)"}}));
}

TEST(CheckInstallPlace, AnOwnerOrTrusteeThatCannotBeReadIsNamedSo) {
    // Two elements are at fault at once. The root is named first although it was added second, as
    // the order of the chain decides and not that of the fake's entries.
    FakePlaceSystem system;
    auto no_owner = protected_element(u"C:\\Apps");
    no_owner.owner.clear();
    system.elements.emplace(no_owner.path, no_owner);
    auto unreadable = protected_element(u"C:\\");
    unreadable.access_list->push_back({access_allowed_ace_type, 0, delete_right, ""});
    system.elements.emplace(unreadable.path, unreadable);
    EXPECT_EQ(check_install_place(system, helper_exe).error().causes,
              std::vector<std::string>{"C:\\: an account that cannot be read may change or "
                                       "replace it (delete)"});
    // Without its override the root counts as protected again, so the walk gets past it and
    // reaches the folder with no readable owner.
    system.elements.erase(u"C:\\");
    EXPECT_EQ(check_install_place(system, helper_exe).error().causes,
              std::vector<std::string>{"C:\\Apps: it belongs to an account that cannot be read, "
                                       "not to Administrators, SYSTEM or TrustedInstaller"});
}

// Wine shows every file of its Linux user as the running account's: it stands for Administrators
// only where the system says it does.
TEST(CheckInstallPlace, TheAccountThatStandsForAdministratorsOwnsOnlyWhereTheSystemSaysSo) {
    const std::string wine_account = "S-1-5-21-0-0-0-1000";
    // The owner and all other facts are the same in both rounds; only the system's word on who
    // stands in for Administrators differs.
    for (const bool under_wine : {true, false}) {
        FakePlaceSystem system;
        if (under_wine) system.stand_in = wine_account;
        system.account_names[wine_account] = "WINEHOST\\root";
        for (const auto& path : whole_chain) {
            auto facts = protected_element(path);
            facts.owner = wine_account;
            system.elements.emplace(path, facts);
        }
        const auto result = check_install_place(system, helper_exe);
        EXPECT_EQ(result.has_value(), under_wine);
        // An error may be read only from a result that holds no value.
        if (!under_wine) {
            EXPECT_EQ(result.error().causes,
                      std::vector<std::string>{"C:\\: it belongs to WINEHOST\\root, not to "
                                               "Administrators, SYSTEM or TrustedInstaller"});
        }
    }
}

}  // namespace
}  // namespace helper::place
