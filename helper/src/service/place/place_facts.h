#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace helper::place {

// The numbers below are the SDK's; win32/windows_place_system.cpp pins them to its names.

// Rights over a file or folder: one bit names a file's right and a folder's.
inline constexpr std::uint32_t file_write_data = 0x0002;   // a folder's: add a file
inline constexpr std::uint32_t file_append_data = 0x0004;  // a folder's: add a subfolder
inline constexpr std::uint32_t file_write_ea = 0x0010;
inline constexpr std::uint32_t file_delete_child = 0x0040;
inline constexpr std::uint32_t file_write_attributes = 0x0100;
inline constexpr std::uint32_t delete_right = 0x0001'0000;
inline constexpr std::uint32_t write_dac = 0x0004'0000;
inline constexpr std::uint32_t write_owner = 0x0008'0000;
inline constexpr std::uint32_t generic_all = 0x1000'0000;
inline constexpr std::uint32_t generic_execute = 0x2000'0000;
inline constexpr std::uint32_t generic_write = 0x4000'0000;
inline constexpr std::uint32_t generic_read = 0x8000'0000;
// What the generic rights mean for files and folders (the file generic mapping).
inline constexpr std::uint32_t file_generic_read = 0x0012'0089;
inline constexpr std::uint32_t file_generic_write = 0x0012'0116;
inline constexpr std::uint32_t file_generic_execute = 0x0012'00A0;
inline constexpr std::uint32_t file_all_access = 0x001F'01FF;

// Access entries: their types and the flag of an entry that only passes to children.
inline constexpr std::uint8_t access_allowed_ace_type = 0x0;
inline constexpr std::uint8_t access_denied_ace_type = 0x1;
inline constexpr std::uint8_t access_allowed_object_ace_type = 0x5;
inline constexpr std::uint8_t access_denied_object_ace_type = 0x6;
inline constexpr std::uint8_t access_allowed_callback_ace_type = 0x9;
inline constexpr std::uint8_t access_denied_callback_ace_type = 0xA;
inline constexpr std::uint8_t access_allowed_callback_object_ace_type = 0xB;
inline constexpr std::uint8_t access_denied_callback_object_ace_type = 0xC;
inline constexpr std::uint8_t inherit_only_ace = 0x08;

inline constexpr std::uint32_t file_attribute_reparse_point = 0x400;

// GetDriveTypeW's answers.
inline constexpr std::uint32_t drive_unknown = 0;
inline constexpr std::uint32_t drive_no_root_dir = 1;
inline constexpr std::uint32_t drive_removable = 2;
inline constexpr std::uint32_t drive_fixed = 3;
inline constexpr std::uint32_t drive_remote = 4;
inline constexpr std::uint32_t drive_cdrom = 5;
inline constexpr std::uint32_t drive_ramdisk = 6;

// The accounts that administer the machine anyway, as SIDs.
inline constexpr std::string_view administrators_sid = "S-1-5-32-544";
inline constexpr std::string_view system_sid = "S-1-5-18";
inline constexpr std::string_view trusted_installer_sid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// In an access entry these stand for the owner, who is judged on his own.
inline constexpr std::string_view creator_owner_sid = "S-1-3-0";
inline constexpr std::string_view owner_rights_sid = "S-1-3-4";

// One entry of an access list, as written: generic rights not yet mapped.
struct AccessEntry {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t mask = 0;
    std::string trustee;  // the SID's text; empty for an entry type whose SID is not read

    bool operator==(const AccessEntry&) const = default;
};

// A file or folder as a handle opened on it shows it: the handle is the element's own, never a
// link's target's.
struct ElementFacts {
    std::u16string path;  // as asked for
    std::uint32_t attributes = 0;
    std::u16string final_path;  // where the handle led, without `\\?\`
    std::string owner;          // the SID's text
    // None for a null access list, which lets everyone do everything.
    std::optional<std::vector<AccessEntry>> access_list;

    bool operator==(const ElementFacts&) const = default;
};

// The drive a path lies on.
struct DriveFacts {
    std::uint32_t type = drive_unknown;  // GetDriveTypeW of its root
    // What QueryDosDeviceW names for its letter: a device, or `\??\` and a folder for a letter
    // that subst made.
    std::u16string device;

    bool operator==(const DriveFacts&) const = default;
};

}  // namespace helper::place
