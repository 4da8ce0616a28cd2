#include "service/place/place_report.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace helper::place {
namespace {

// As the advanced security dialog names them, which is where an administrator changes them.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 8> right_names{{
    {file_write_data, "create files / write data"},
    {file_append_data, "create folders / append data"},
    {file_write_ea, "write extended attributes"},
    {file_delete_child, "delete subfolders and files"},
    {file_write_attributes, "write attributes"},
    {delete_right, "delete"},
    {write_dac, "change permissions"},
    {write_owner, "take ownership"},
}};

std::string drive_kind(std::uint32_t type) {
    switch (type) {
        case drive_remote:
            return "a network drive, whose files are whoever controls the share's";
        case drive_removable:
            return "a removable drive, whose files can be changed away from this computer";
        case drive_cdrom:
            return "an optical drive";
        case drive_ramdisk:
            return "a RAM disk";
        case drive_no_root_dir:
            return "not a drive of this computer";
        default:
            break;
    }
    return "not a local fixed drive (drive type " + std::to_string(type) + ")";
}

}  // namespace

std::string describe_rights(std::uint32_t rights) {
    std::string text;
    for (const auto& [bit, name] : right_names) {
        if ((rights & bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

std::string describe_refusal(const PlaceRefusal& refusal, const AccountName& account_name) {
    const std::string place = utf8_from_utf16(refusal.place) + ": ";
    const std::string letter = utf8_from_utf16(refusal.place);
    // A descriptor may have no owner, and a SID that cannot be read is read as none.
    const std::string who =
        refusal.account.empty() ? "an account that cannot be read" : account_name(refusal.account);
    switch (refusal.reason) {
        case RefusalReason::percent_sign:
            return place + "the path holds %, which the service manager would expand";
        case RefusalReason::not_on_a_drive:
            return place + "it is not a path on a drive letter of this computer";
        case RefusalReason::substituted_drive:
            return letter + " is a drive letter for the folder " +
                   utf8_from_utf16(refusal.elsewhere) +
                   " (made with subst), which the service, running as LocalSystem, does not see";
        case RefusalReason::drive_type:
            return letter + " is " + drive_kind(refusal.value);
        case RefusalReason::link:
            return place + "it is a link (a junction, symbolic link or mount point)";
        case RefusalReason::leads_elsewhere:
            return place + "it leads to " + utf8_from_utf16(refusal.elsewhere) +
                   " (a link on the way)";
        case RefusalReason::untrusted_owner:
            return place + "it belongs to " + who +
                   ", not to Administrators, SYSTEM or TrustedInstaller";
        case RefusalReason::no_access_list:
            return place + "it has no access list, so everyone may change it";
        case RefusalReason::unknown_entry:
            return place + "its access list holds an entry of a type the helper does not judge (" +
                   std::to_string(refusal.value) + ")";
        case RefusalReason::untrusted_right:
            break;
    }
    return place + who + " may change or replace it (" + describe_rights(refusal.value) + ")";
}

std::string refusal_advice(std::u16string_view folder) {
    return "not installing the helper service from " + utf8_from_utf16(folder) +
           ": install Velmora with its setup program, or move it into a folder that only "
           "administrators can change, such as one under Program Files";
}

}  // namespace helper::place
