#pragma once

#include <string_view>

#include "common/error_chain.h"
#include "service/place/place_system.h"

namespace helper::place {

// Whether the service may run `image_path` (the helper's executable, as it is to be registered)
// as LocalSystem: on a local fixed drive, with no link on the way, and owned and changeable only
// by Administrators, SYSTEM and TrustedInstaller (place_decision.h). Reads the chain from the top
// down and stops at the first element that fails; the error names it, what fails and what to do
// instead.
Result<> check_install_place(PlaceSystem& system, std::u16string_view image_path);

}  // namespace helper::place
