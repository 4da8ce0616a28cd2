#include "service/caller/win32/windows_caller_check.h"

#include <string>

#include "common/win32/executable_path.h"
#include "service/caller/win32/windows_owner_system.h"
#include "service/caller/windows_paths.h"

namespace helper::caller {

std::u16string installed_host_of_this_executable() {
    // Without its own path the helper knows no host; administrators can still call.
    const auto own = current_executable_path();
    if (!own) return {};
    const std::u16string path = canonical_path(
        std::u16string_view(reinterpret_cast<const char16_t*>(own->data()), own->size()));
    return installed_host_path(path).value_or(std::u16string());
}

std::shared_ptr<CallerCheck> make_windows_caller_check() {
    return std::make_shared<CallerCheck>(make_windows_owner_system(),
                                         installed_host_of_this_executable());
}

}  // namespace helper::caller
