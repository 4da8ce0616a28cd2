#pragma once

#include <memory>
#include <string>

#include "service/caller/caller_check.h"

namespace helper::caller {

// Where the running executable's layout puts the host, as the check compares paths; empty when
// there is no folder above its own.
std::u16string installed_host_of_this_executable();

// The service's check: the Windows owner system, and the host in the folder above the running
// executable's folder.
std::shared_ptr<CallerCheck> make_windows_caller_check();

}  // namespace helper::caller
