#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/place/place_decision.h"

namespace helper::place {

struct ChainElement {
    std::u16string path;
    ElementRole role = ElementRole::above;
    // The Core may be missing: only whoever may add files to the folder could put one there, and
    // the folder's own check allows that to administrators alone.
    bool may_be_absent = false;

    bool operator==(const ChainElement&) const = default;
};

// What the service depends on when it runs `executable` (a full path on a drive letter,
// `C:\...\helper.exe`), from the top down: the volume's root and every folder down to the
// executable's own, then the executable and the Core beside it. A link higher up would send all
// below elsewhere, so the first element that fails is the one to name.
std::vector<ChainElement> place_chain(std::u16string_view executable);

// The drive letter of a full path on a drive ("C:"), and its root ("C:\").
std::u16string drive_letter_of(std::u16string_view path);
std::u16string drive_root_of(std::u16string_view path);

// The folder that holds `path`: everything before its last backslash, or the root for an
// element of the root.
std::u16string folder_of(std::u16string_view path);

}  // namespace helper::place
