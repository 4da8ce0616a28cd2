#include "service/caller/installed_host.h"

#include <vector>

#include "service/caller/windows_paths.h"

namespace helper::caller {
namespace {

// The parts between backslashes, empty ones included: the system reports image paths with
// backslashes only, so a path written any other way is not the host's.
std::vector<std::u16string_view> parts_of(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    for (;;) {
        const auto separator = path.find(u'\\');
        parts.push_back(path.substr(0, separator));
        if (separator == std::u16string_view::npos) return parts;
        path.remove_prefix(separator + 1);
    }
}

}  // namespace

InstalledHost locate_installed_host(OwnerSystem& system, std::u16string_view helper_executable) {
    // Without its own path the helper knows no host; administrators can still call.
    if (helper_executable.empty()) return {};
    const auto own = system.long_path(helper_executable);
    if (!own) return {};
    const auto host = installed_host_path(*own);
    if (!host) return {};
    InstalledHost located{*host, *host};
    // The host's own name is a valid short name already, so only its folder may have another
    // (asked with its separator, so that a drive's root stays the root).
    const std::u16string_view folder =
        std::u16string_view(*host).substr(0, host->size() - host_file_name.size());
    if (const auto short_folder = system.short_path(folder)) {
        located.short_path = *short_folder;
        if (!located.short_path.ends_with(u'\\')) located.short_path += u'\\';
        located.short_path += host_file_name;
    }
    return located;
}

bool names_installed_host(std::u16string_view image_path, const InstalledHost& host,
                          const SamePath& same_path) {
    if (host.long_path.empty()) return false;
    const std::u16string image = without_verbatim_prefix(image_path);
    const auto parts = parts_of(image);
    const auto long_parts = parts_of(host.long_path);
    const auto short_parts = parts_of(host.short_path);
    if (parts.size() != long_parts.size()) return false;
    const bool has_short_parts = short_parts.size() == long_parts.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (same_path(parts[i], long_parts[i])) continue;
        if (has_short_parts && same_path(parts[i], short_parts[i])) continue;
        return false;
    }
    return true;
}

}  // namespace helper::caller
