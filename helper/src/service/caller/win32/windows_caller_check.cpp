/*
 * Builds the caller check from the system's owner look-up and this program's own path, copied unit
 * by unit because wchar_t and char16_t are distinct types.
 */
#include "service/caller/win32/windows_caller_check.h"

#include <string>

#include "common/win32/executable_path.h"
#include "service/caller/win32/windows_owner_system.h"

namespace helper::caller {

std::u16string this_executable() {
    const auto own = current_executable_path();
    if (!own) return {};
    return std::u16string(own->begin(), own->end());
}

std::shared_ptr<CallerCheck> make_windows_caller_check() {
    return std::make_shared<CallerCheck>(make_windows_owner_system(), this_executable());
}

}  // namespace helper::caller
