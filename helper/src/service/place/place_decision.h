#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/place/place_facts.h"

namespace helper::place {

// What an element of the chain is to the service.
enum class ElementRole {
    program,  // helper.exe or the Core: the service runs it as LocalSystem
    folder,   // their folder: the service loads what it holds (a library beside helper.exe)
    above,    // a folder above theirs, up to the volume's root
};

enum class RefusalReason {
    percent_sign,       // the image path holds %: the service manager expands it
    not_on_a_drive,     // not a full path on a drive letter (a share, a device)
    substituted_drive,  // a letter that subst made, which LocalSystem does not see
    drive_type,         // not a local fixed drive
    link,               // a reparse point: a junction, symbolic link or mount point
    leads_elsewhere,    // the handle reached another path: a link on the way
    untrusted_owner,
    no_access_list,   // a null list lets everyone do everything
    unknown_entry,    // an entry type the decision does not judge
    untrusted_right,  // someone else may change or replace the element
};

// Why the helper may not be registered from where it lies.
struct PlaceRefusal {
    RefusalReason reason = RefusalReason::not_on_a_drive;
    std::u16string place;      // the path, or the drive's letter
    std::u16string elsewhere;  // leads_elsewhere: where it led; substituted_drive: the folder
    std::string account;       // untrusted_owner, untrusted_right: the SID
    // untrusted_right: the rights (mapped); unknown_entry: the type; drive_type: the type.
    std::uint32_t value = 0;

    bool operator==(const PlaceRefusal&) const = default;
};

// Two full paths compared as Windows compares paths (ordinal, ignoring case).
using SamePath = std::function<bool(std::u16string_view, std::u16string_view)>;

// The accounts that may own the chain or hold a right to change it: Administrators, SYSTEM and
// TrustedInstaller. Wine keeps no owners and shows every file of its Linux user as owned by the
// account its programs run as, so there `stand_in` (that account) counts as Administrators.
class TrustedAccounts {
public:
    explicit TrustedAccounts(std::string stand_in = {}) : stand_in_(std::move(stand_in)) {}

    bool may_own(std::string_view sid) const;
    // The placeholders for the owner count too: the owner is judged on his own.
    bool may_hold_rights(std::string_view sid) const;

private:
    std::string stand_in_;
};

// `mask` with its generic rights replaced by what they mean for files and folders.
std::uint32_t map_generic_rights(std::uint32_t mask);

// The rights that nobody but a trusted account may hold on an element of this role. On helper.exe,
// the Core and their folder: everything that changes them or what they hold. On a folder above:
// what renames, deletes or re-permits it, or the folder below it (adding a folder beside it, as
// users may at a drive's root, changes nothing of the chain).
std::uint32_t rights_that_change(ElementRole role);

// The image path as registered (it must hold no %) and its full form (on a drive letter).
std::optional<PlaceRefusal> decide_path(std::u16string_view image_path,
                                        std::u16string_view full_path);

// The drive of `letter` ("C:"): local and fixed, and no letter that subst made.
std::optional<PlaceRefusal> decide_drive(std::u16string_view letter, const DriveFacts& drive);

// One element of the chain, judged on its own: no link, reached by its own path, a trusted owner,
// and no right that changes it in an allow entry for anyone else. Entries that only pass to
// children are skipped; deny entries are not credited; an entry type not known here refuses.
std::optional<PlaceRefusal> decide_element(const ElementFacts& element, ElementRole role,
                                           const TrustedAccounts& trusted,
                                           const SamePath& same_path);

}  // namespace helper::place
