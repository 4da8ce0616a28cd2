#include "service/place/place_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/place/testing/fake_place_system.h"

namespace helper::place {
namespace {

using namespace testing;

constexpr std::string_view authenticated_users = "S-1-5-11";
constexpr std::string_view anonymous_logon = "S-1-5-7";
constexpr std::string_view all_packages = "S-1-15-2-1";
constexpr std::string_view all_restricted_packages = "S-1-15-2-2";
constexpr std::string_view creator_group = "S-1-3-1";
constexpr std::string_view wine_account = "S-1-5-21-0-0-0-1000";
constexpr std::uint8_t inherit_only = 0x08;
constexpr std::uint8_t inherited = 0x10;
constexpr std::uint8_t container_inherit = 0x02;

AccessEntry allow(std::string_view sid, std::uint32_t mask, std::uint8_t flags = 0) {
    return {access_allowed_ace_type, flags, mask, std::string(sid)};
}
AccessEntry entry(std::uint8_t type, std::string_view sid, std::uint32_t mask) {
    return {type, 0, mask, std::string(sid)};
}

ElementFacts element(std::string_view owner, std::vector<AccessEntry> list) {
    ElementFacts facts;
    facts.path = u"C:\\Place";
    facts.final_path = u"C:\\Place";
    facts.owner = std::string(owner);
    facts.access_list = std::move(list);
    return facts;
}

bool same_path(std::u16string_view a, std::u16string_view b) {
    return FakePlaceSystem().same_path(a, b);
}

// Windows' own lists, as a fresh installation has them.
ElementFacts system_drive_root() {
    return element(trusted_installer_sid,
                   {allow(authenticated_users, modify, object_and_container_inherit | inherit_only),
                    allow(authenticated_users, file_append_data),
                    allow(system_sid, full_control, object_and_container_inherit),
                    allow(administrators_sid, full_control, object_and_container_inherit),
                    allow(users_sid, read_and_run, object_and_container_inherit)});
}

ElementFacts program_files() {
    const std::uint8_t templates = object_and_container_inherit | inherit_only;
    return element(
        trusted_installer_sid,
        {allow(trusted_installer_sid, full_control),
         allow(trusted_installer_sid, generic_all, container_inherit | inherit_only),
         allow(system_sid, modify), allow(system_sid, generic_all, templates),
         allow(administrators_sid, modify), allow(administrators_sid, generic_all, templates),
         allow(users_sid, read_and_run),
         allow(users_sid, generic_read | generic_execute, templates),
         allow(creator_owner_sid, generic_all, templates), allow(all_packages, read_and_run),
         allow(all_packages, generic_read | generic_execute, templates),
         allow(all_restricted_packages, read_and_run),
         allow(all_restricted_packages, generic_read | generic_execute, templates)});
}

// A freshly formatted data drive: Authenticated Users may add folders at its root, and every
// folder made there inherits their right to modify it.
ElementFacts data_drive_root() {
    return element(administrators_sid,
                   {allow(administrators_sid, full_control, object_and_container_inherit),
                    allow(system_sid, full_control, object_and_container_inherit),
                    allow(authenticated_users, modify, object_and_container_inherit | inherit_only),
                    allow(authenticated_users, file_append_data),
                    allow(users_sid, read_and_run, object_and_container_inherit)});
}

ElementFacts folder_made_on_a_data_drive() {
    const std::uint8_t from_root = object_and_container_inherit | inherited;
    return element(administrators_sid, {allow(administrators_sid, full_control, from_root),
                                        allow(system_sid, full_control, from_root),
                                        allow(authenticated_users, modify, from_root),
                                        allow(users_sid, read_and_run, from_root)});
}

ElementFacts setup_folder() { return protected_element(u"C:\\Place"); }

// How Wine shows a folder of its own Linux user: the account its programs run as owns it, and
// Linux's "other" bits are Everyone's rights (modify once `chmod o+w`).
ElementFacts wine_folder(std::uint32_t everyone) {
    return element(wine_account, {allow(system_sid, full_control, object_and_container_inherit),
                                  allow(wine_account, full_control, object_and_container_inherit),
                                  allow(everyone_sid, everyone, object_and_container_inherit)});
}

ElementFacts with(ElementFacts facts, auto change) {
    change(facts);
    return facts;
}

PlaceRefusal refusal(RefusalReason reason, std::u16string_view place, std::uint32_t value = 0) {
    PlaceRefusal refused;
    refused.reason = reason;
    refused.place = place;
    refused.value = value;
    return refused;
}
std::optional<PlaceRefusal> refused(RefusalReason reason, std::uint32_t value = 0) {
    return refusal(reason, u"C:\\Place", value);
}
std::optional<PlaceRefusal> untrusted(std::string_view sid, std::uint32_t rights) {
    auto refused = refusal(RefusalReason::untrusted_right, u"C:\\Place", rights);
    refused.account = sid;
    return refused;
}
PlaceRefusal led_to(std::u16string_view place, std::u16string_view elsewhere) {
    auto refused = refusal(RefusalReason::leads_elsewhere, place);
    refused.elsewhere = elsewhere;
    return refused;
}

// What of Windows' "modify" changes a program (it holds no delete-child), what of Wine's modify
// (0x1301FF, which does), and all that changes one.
constexpr std::uint32_t modify_changes_a_program = 0x10116;
constexpr std::uint32_t wine_modify_changes_a_program = 0x10156;
constexpr std::uint32_t everything_that_changes_a_program = 0xD0156;
constexpr std::uint32_t modify_replaces_a_folder = delete_right;

struct Case {
    const char* name;
    ElementFacts facts;
    ElementRole role;
    std::optional<PlaceRefusal> expected;
    std::string stand_in = {};
};

TEST(DecideElement, TrustsOnlyWhatOnlyAdministratorsCanChange) {
    const auto above = ElementRole::above;
    const auto folder = ElementRole::folder;
    const auto program = ElementRole::program;
    const Case cases[] = {
        {"C:\\ above the folder", system_drive_root(), above, std::nullopt},
        {"C:\\ as the helper's folder: users may add folders to it", system_drive_root(), folder,
         untrusted(authenticated_users, file_append_data)},
        {"Program Files above the folder", program_files(), above, std::nullopt},
        {"Program Files as the folder", program_files(), folder, std::nullopt},
        {"a data drive's root above the folder", data_drive_root(), above, std::nullopt},
        {"a folder made on a data drive, above the helper's", folder_made_on_a_data_drive(), above,
         untrusted(authenticated_users, modify_replaces_a_folder)},
        {"a folder made on a data drive, as the helper's", folder_made_on_a_data_drive(), folder,
         untrusted(authenticated_users, modify_changes_a_program)},
        {"the setup program's folder", setup_folder(), folder, std::nullopt},
        {"a file in the setup program's folder",
         with(setup_folder(), [](auto& f) { f.access_list->at(2).flags = inherited; }), program,
         std::nullopt},
        {"a folder a user made, a profile's Downloads",
         element(user_sid, {allow(user_sid, full_control, object_and_container_inherit)}), above,
         refused(RefusalReason::untrusted_owner)},
        {"a profile: SYSTEM owns it, its user may change it",
         element(system_sid,
                 {allow(system_sid, full_control), allow(administrators_sid, full_control),
                  allow(user_sid, full_control)}),
         above, untrusted(user_sid, delete_right | write_dac | write_owner | file_delete_child)},
        {"GENERIC_WRITE on a program", element(system_sid, {allow(users_sid, generic_write)}),
         program, untrusted(users_sid, 0x116)},
        {"GENERIC_WRITE on a folder above: nothing that replaces it",
         element(system_sid, {allow(users_sid, generic_write)}), above, std::nullopt},
        {"GENERIC_ALL on a folder above", element(system_sid, {allow(users_sid, generic_all)}),
         above, untrusted(users_sid, delete_right | write_dac | write_owner | file_delete_child)},
        {"read and run, as generic rights too",
         element(system_sid, {allow(users_sid, generic_read | generic_execute)}), program,
         std::nullopt},
        {"a template for children is not a right over the folder",
         element(system_sid,
                 {allow(everyone_sid, generic_all, object_and_container_inherit | inherit_only)}),
         folder, std::nullopt},
        {"a deny entry does not cancel an allow entry",
         element(system_sid, {entry(access_denied_ace_type, everyone_sid, full_control),
                              allow(everyone_sid, file_write_data)}),
         program, untrusted(everyone_sid, file_write_data)},
        {"deny entries of every kind are passed over",
         element(system_sid, {entry(access_denied_ace_type, everyone_sid, full_control),
                              entry(access_denied_object_ace_type, "", full_control),
                              entry(access_denied_callback_ace_type, everyone_sid, full_control),
                              entry(access_denied_callback_object_ace_type, "", full_control)}),
         program, std::nullopt},
        {"a conditional allow entry counts as granting",
         element(system_sid, {entry(access_allowed_callback_ace_type, users_sid, delete_right)}),
         above, untrusted(users_sid, delete_right)},
        {"an object allow entry is not judged: refused",
         element(system_sid, {entry(access_allowed_object_ace_type, "", read_and_run)}), above,
         refused(RefusalReason::unknown_entry, 5)},
        {"a conditional object allow entry too",
         element(system_sid, {entry(access_allowed_callback_object_ace_type, "", read_and_run)}),
         above, refused(RefusalReason::unknown_entry, 11)},
        {"an entry type that has no place in an access list",
         element(system_sid, {entry(0x11, "", 1)}), above,
         refused(RefusalReason::unknown_entry, 0x11)},
        {"the owner's placeholders stand for the trusted owner",
         element(system_sid,
                 {allow(creator_owner_sid, full_control), allow(owner_rights_sid, full_control)}),
         folder, std::nullopt},
        {"the creator's group is no one trusted",
         element(system_sid, {allow(creator_group, full_control)}), folder,
         untrusted(creator_group, everything_that_changes_a_program)},
        {"no access list", with(setup_folder(), [](auto& f) { f.access_list.reset(); }), above,
         refused(RefusalReason::no_access_list)},
        {"an empty access list lets no one in",
         with(setup_folder(), [](auto& f) { f.access_list->clear(); }), folder, std::nullopt},
        {"a reparse point, whatever its owner",
         with(setup_folder(), [](auto& f) { f.attributes = file_attribute_reparse_point; }), above,
         refused(RefusalReason::link)},
        {"reached through a link higher up",
         with(setup_folder(), [](auto& f) { f.final_path = u"C:\\Users\\me\\Place"; }), above,
         led_to(u"C:\\Place", u"C:\\Users\\me\\Place")},
        {"the same path in other letter case",
         with(setup_folder(), [](auto& f) { f.final_path = u"c:\\PLACE"; }), above, std::nullopt},
        {"Wine: the stand-in for Administrators", wine_folder(read_and_run), folder, std::nullopt,
         std::string(wine_account)},
        {"Wine: a folder made writable with chmod o+w", wine_folder(0x1301FF), folder,
         untrusted(everyone_sid, wine_modify_changes_a_program), std::string(wine_account)},
        {"Wine: a file made writable with chmod o+w", wine_folder(0x1301FF), program,
         untrusted(everyone_sid, wine_modify_changes_a_program), std::string(wine_account)},
        {"Wine: another Linux user's folder",
         element(anonymous_logon, {allow(anonymous_logon, full_control)}), above,
         refused(RefusalReason::untrusted_owner), std::string(wine_account)},
        {"Wine's account on Windows is a user like any other", wine_folder(read_and_run), folder,
         refused(RefusalReason::untrusted_owner)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expected = c.expected;
        if (expected && expected->reason == RefusalReason::untrusted_owner) {
            expected->account = c.facts.owner;
        }
        EXPECT_EQ(decide_element(c.facts, c.role, TrustedAccounts(c.stand_in), same_path),
                  expected);
    }
}

// Each right on its own, held by Users: on helper.exe, the Core and their folder every one that
// changes them refuses; on a folder above only those that rename, delete or re-permit it or the
// folder below.
TEST(DecideElement, EachRightThatChangesAnElementRefusesOnItsOwn) {
    struct Right {
        std::uint32_t bit;
        bool refuses_above;
    };
    const Right rights[] = {
        {file_write_data, false},
        {file_append_data, false},
        {file_write_ea, false},
        {file_delete_child, true},
        {file_write_attributes, false},
        {delete_right, true},
        {write_dac, true},
        {write_owner, true},
    };
    for (const auto [bit, refuses_above] : rights) {
        SCOPED_TRACE(bit);
        const auto facts = element(administrators_sid, {allow(users_sid, read_and_run | bit)});
        for (const auto role : {ElementRole::program, ElementRole::folder}) {
            EXPECT_EQ(decide_element(facts, role, TrustedAccounts(), same_path),
                      untrusted(users_sid, bit));
        }
        EXPECT_EQ(decide_element(facts, ElementRole::above, TrustedAccounts(), same_path),
                  refuses_above ? untrusted(users_sid, bit) : std::nullopt);
    }
    // Reading, running, reading permissions and synchronising change nothing.
    const auto reader = element(administrators_sid, {allow(users_sid, 0x1200A9 | 0x20000)});
    EXPECT_EQ(decide_element(reader, ElementRole::program, TrustedAccounts(), same_path),
              std::nullopt);
}

TEST(DecidePath, WantsAFullPathOnADriveLetterWithoutPercent) {
    struct PathCase {
        std::u16string_view image_path;
        std::u16string_view full_path;
        std::optional<RefusalReason> expected;
    };
    const PathCase cases[] = {
        {u"C:\\Program Files\\Velmora\\helper\\helper.exe",
         u"C:\\Program Files\\Velmora\\helper\\helper.exe", std::nullopt},
        {u"\\\\?\\d:\\Apps\\helper.exe", u"d:\\Apps\\helper.exe", std::nullopt},
        {u"C:\\%TEMP%\\helper.exe", u"C:\\%TEMP%\\helper.exe", RefusalReason::percent_sign},
        {u"C:\\PROGRA~1\\a%b\\helper.exe", u"C:\\Program Files\\ab\\helper.exe",
         RefusalReason::percent_sign},
        {u"\\\\server\\share\\helper.exe", u"\\\\server\\share\\helper.exe",
         RefusalReason::not_on_a_drive},
        {u"\\\\.\\C:\\helper.exe", u"\\\\.\\C:\\helper.exe", RefusalReason::not_on_a_drive},
        {u"\\\\?\\Volume{0c0e}\\helper.exe", u"\\\\?\\Volume{0c0e}\\helper.exe",
         RefusalReason::not_on_a_drive},
        {u"1:\\helper.exe", u"1:\\helper.exe", RefusalReason::not_on_a_drive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image_path.begin(), c.image_path.end()));
        const auto refusal = decide_path(c.image_path, c.full_path);
        ASSERT_EQ(refusal.has_value(), c.expected.has_value());
        if (refusal) {
            EXPECT_EQ(refusal->reason, *c.expected);
        }
    }
}

TEST(DecideDrive, WantsALocalFixedDriveThatSubstDidNotMake) {
    EXPECT_EQ(decide_drive(u"C:", {drive_fixed, u"\\Device\\HarddiskVolume3"}), std::nullopt);
    for (const auto type : {drive_unknown, drive_no_root_dir, drive_removable, drive_remote,
                            drive_cdrom, drive_ramdisk}) {
        EXPECT_EQ(decide_drive(u"E:", {type, u"\\Device\\HarddiskVolume7"}),
                  refusal(RefusalReason::drive_type, u"E:", type));
    }
    // Windows calls such a letter fixed (Wine: no root folder); the name it stands for tells.
    auto substituted = refusal(RefusalReason::substituted_drive, u"S:");
    substituted.elsewhere = u"C:\\Users\\me\\stick";
    for (const auto type : {drive_fixed, drive_no_root_dir}) {
        EXPECT_EQ(decide_drive(u"S:", {type, u"\\??\\C:\\Users\\me\\stick"}), substituted);
    }
}

}  // namespace
}  // namespace helper::place
