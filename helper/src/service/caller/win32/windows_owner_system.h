#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "service/caller/owner_system.h"

namespace helper::caller {

// The OwnerSystem of Windows: iphlpapi's TCP tables, the process and its token.
std::unique_ptr<OwnerSystem> make_windows_owner_system();

// `path` as the owner system reports image paths: without a `\\?\` prefix, made full, with the
// long name of every part that exists (a process started through an 8.3 name reports that name).
std::u16string canonical_path(std::u16string_view path);

}  // namespace helper::caller
