#include "service/place/win32/windows_place_system.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/win32/unique_handle.h"
#include "service/place/place_check.h"
#include "service/place/win32/access_list.h"

namespace helper::place {
namespace {

std::u16string u16(const std::filesystem::path& path) {
    const std::wstring wide = path.wstring();
    return std::u16string(wide.begin(), wide.end());
}

// A folder of the test's own under the temporary folder, with helper.exe in `helper\` below it.
class PlaceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        root_ = std::filesystem::path(temp) /
                ("velmora place " + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(root_ / "helper");
        wchar_t own[MAX_PATH];
        ASSERT_NE(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
        std::filesystem::copy_file(own, root_ / "helper" / "helper.exe");
        root_ = u16(std::filesystem::path(std::u16string(system_->full_path(u16(root_)))));
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    std::unique_ptr<PlaceSystem> system_ = make_windows_place_system();
    std::filesystem::path root_;
};

TEST_F(PlaceFolder, AFolderAndAFileAreReadThroughTheirOwnHandles) {
    const std::string stand_in = system_->stand_in_for_administrators();
    for (const auto& path : {root_ / "helper", root_ / "helper" / "helper.exe"}) {
        SCOPED_TRACE(path.string());
        const auto facts = system_->element(u16(path));
        ASSERT_TRUE(facts) << facts.error();
        EXPECT_EQ(facts->attributes & file_attribute_reparse_point, 0u);
        EXPECT_TRUE(system_->same_path(facts->final_path, u16(path)));
        EXPECT_TRUE(facts->owner.starts_with("S-1-")) << facts->owner;
        // Under Wine every file of its Linux user is the running account's.
        if (!stand_in.empty()) {
            EXPECT_EQ(facts->owner, stand_in);
        }
        ASSERT_TRUE(facts->access_list);
        ASSERT_FALSE(facts->access_list->empty());
        for (const auto& entry : *facts->access_list) {
            EXPECT_TRUE(entry.trustee.starts_with("S-1-")) << entry.trustee;
        }
    }
    // A path reached in other letter case leads to the same place.
    const auto upper = system_->element(u16(root_ / "HELPER"));
    ASSERT_TRUE(upper);
    EXPECT_TRUE(system_->same_path(upper->final_path, u16(root_ / "helper")));

    EXPECT_EQ(system_->element(u16(root_ / "helper" / "NimbrelCore.exe")).error(), 2u);
}

// Under Wine the test's temporary folder is a place of the account that stands for
// Administrators, as a folder under Program Files is; on Windows it lies in the user's profile.
TEST_F(PlaceFolder, TheWholeCheckOfAFolderAndTheFoldersAboveIt) {
    const auto result = check_install_place(*system_, u16(root_ / "helper" / "helper.exe"));
    if (!system_->stand_in_for_administrators().empty()) {
        EXPECT_TRUE(result) << result.error().causes.front();
    } else {
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().causes.front().find("Users"), std::string::npos);
    }
}

TEST(WindowsPlaceSystem, TellsALocalDriveFromALetterThatSubstMade) {
    const auto system = make_windows_place_system();
    const auto system_drive = system->drive(u"C:\\");
    ASSERT_TRUE(system_drive) << system_drive.error();
    EXPECT_EQ(system_drive->type, drive_fixed);
    EXPECT_FALSE(system_drive->device.starts_with(u"\\??\\"));

    // A free letter, from the end of the alphabet.
    const DWORD used = GetLogicalDrives();
    wchar_t letter = L'Y';
    while (letter > L'D' && (used & (1u << (letter - L'A')))) --letter;
    const std::wstring name{letter, L':'};
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    ASSERT_TRUE(DefineDosDeviceW(0, name.c_str(), temp));
    const auto substituted =
        system->drive(std::u16string{static_cast<char16_t>(letter), u':', u'\\'});
    DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr);
    ASSERT_TRUE(substituted) << substituted.error();
    EXPECT_TRUE(substituted->device.starts_with(u"\\??\\"));
}

TEST(WindowsPlaceSystem, TheAccountNameOfAWellKnownSid) {
    const auto system = make_windows_place_system();
    EXPECT_EQ(system->account_name("S-1-1-0"), "Everyone");
    EXPECT_EQ(system->account_name("S-1-5-21-1-2-3-4242"), "S-1-5-21-1-2-3-4242");
    EXPECT_EQ(system->account_name("not a SID"), "not a SID");
}

// An entry as the system lays it out: header, mask, for an object entry its flags and one GUID,
// then the SID. Written by hand, since Wine's SDDL knows no object entries.
void add_entry(std::vector<std::uint64_t>& buffer, BYTE type, BYTE flags, DWORD mask,
               WELL_KNOWN_SID_TYPE trustee, bool object = false) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof(sid);
    ASSERT_TRUE(CreateWellKnownSid(trustee, nullptr, sid, &sid_size));
    std::vector<BYTE> entry(sizeof(ACE_HEADER) + sizeof(DWORD));
    const DWORD object_flags = ACE_OBJECT_TYPE_PRESENT;
    const GUID object_type{
        0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
    if (object) {
        const auto* bytes = reinterpret_cast<const BYTE*>(&object_flags);
        entry.insert(entry.end(), bytes, bytes + sizeof(object_flags));
        bytes = reinterpret_cast<const BYTE*>(&object_type);
        entry.insert(entry.end(), bytes, bytes + sizeof(object_type));
    }
    entry.insert(entry.end(), sid, sid + sid_size);
    auto* header = reinterpret_cast<ACE_HEADER*>(entry.data());
    header->AceType = type;
    header->AceFlags = flags;
    header->AceSize = static_cast<WORD>(entry.size());
    std::memcpy(entry.data() + sizeof(ACE_HEADER), &mask, sizeof(mask));
    auto* list = reinterpret_cast<ACL*>(buffer.data());
    ASSERT_TRUE(
        AddAce(list, ACL_REVISION_DS, MAXDWORD, entry.data(), static_cast<DWORD>(entry.size())))
        << GetLastError();
}

// Each entry type is read for what the decision needs of it: an allow or deny entry's trustee and
// rights, conditional ones too, an object entry's type and rights, the flags of every one.
TEST(AccessEntries, ReadsTypeFlagsRightsAndTrusteeOfEachEntry) {
    std::vector<std::uint64_t> buffer(128);
    auto* list = reinterpret_cast<ACL*>(buffer.data());
    ASSERT_TRUE(InitializeAcl(list, static_cast<DWORD>(buffer.size() * 8), ACL_REVISION_DS));
    add_entry(buffer, ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
              FILE_ALL_ACCESS, WinLocalSystemSid);
    add_entry(buffer, ACCESS_DENIED_ACE_TYPE, 0, WRITE_DAC, WinWorldSid);
    add_entry(buffer, ACCESS_ALLOWED_ACE_TYPE, OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE, GENERIC_ALL,
              WinCreatorOwnerSid);
    add_entry(buffer, ACCESS_ALLOWED_CALLBACK_ACE_TYPE, INHERITED_ACE, DELETE, WinBuiltinUsersSid);
    add_entry(buffer, ACCESS_ALLOWED_OBJECT_ACE_TYPE, 0, 0x10, WinAuthenticatedUserSid, true);
    const auto entries = access_entries(*list);
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, (std::vector<AccessEntry>{
                            {access_allowed_ace_type, 0x03, file_all_access, "S-1-5-18"},
                            {access_denied_ace_type, 0x00, write_dac, "S-1-1-0"},
                            {access_allowed_ace_type, 0x09, generic_all, "S-1-3-0"},
                            {access_allowed_callback_ace_type, 0x10, delete_right, "S-1-5-32-545"},
                            {access_allowed_object_ace_type, 0x00, 0x10, ""},
                        }));
}

}  // namespace
}  // namespace helper::place
