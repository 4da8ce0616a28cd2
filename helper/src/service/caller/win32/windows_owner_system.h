#pragma once

#include <memory>

#include "service/caller/owner_system.h"

namespace helper::caller {

// The OwnerSystem of Windows: iphlpapi's TCP tables, the process and its token.
std::unique_ptr<OwnerSystem> make_windows_owner_system();

}  // namespace helper::caller
