#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "service/caller/owner_system.h"

namespace helper::caller {

// Two names compared as the file system compares them (ordinal, ignoring case).
using SamePath = std::function<bool(std::u16string_view, std::u16string_view)>;

// Where the installed host is, in both forms that a process started from there may report as its
// image: the system reports the path the process was started by, so a host started through short
// (8.3) names reports those.
struct InstalledHost {
    std::u16string long_path;   // empty when the layout has none: then no caller is the host
    std::u16string short_path;  // the same path by the short name of each part that has one
};

// The host of the layout around `helper_executable`, resolved on disk through `system` once, at
// start: the helper's folder and the one above it belong to administrators.
InstalledHost locate_installed_host(OwnerSystem& system, std::u16string_view helper_executable);

// Whether `image_path`, as the system reports a process's image, names the installed host: part
// for part the host's long or short name, `\\?\` apart. Compared as text alone: nothing a caller
// names is resolved, so a share, a device path or another volume is never the host.
bool names_installed_host(std::u16string_view image_path, const InstalledHost& host,
                          const SamePath& same_path);

}  // namespace helper::caller
