#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "service/place/place_facts.h"
#include "service/place/place_system.h"

namespace helper::place {

// A SID's text form ("S-1-5-32-544"); empty when it cannot be converted.
std::string sid_text(PSID sid);

// The entries of an access list as the decision reads them: type, flags and mask of each, and the
// trustee of every entry type that carries its SID right after the mask (allow and deny entries,
// conditional ones too). The object entry types carry GUIDs before it; the decision refuses or
// passes over them without their trustee. An entry that cannot be read fails the whole list.
CallResult<std::vector<AccessEntry>> access_entries(const ACL& list);

}  // namespace helper::place
