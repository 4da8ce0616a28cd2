#pragma once

#include <memory>
#include <string>

#include "service/caller/caller_check.h"

namespace helper::caller {

// The running executable's path, around which the check finds the layout's host; empty when the
// system cannot tell.
std::u16string this_executable();

// The service's check: the Windows owner system, and the host in the folder above the running
// executable's folder.
std::shared_ptr<CallerCheck> make_windows_caller_check();

}  // namespace helper::caller
