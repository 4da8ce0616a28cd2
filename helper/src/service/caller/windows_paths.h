#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace helper::caller {

// The installed host's file name, and the Core's (a process of that name is never the host).
inline constexpr std::u16string_view host_file_name = u"tamsel.exe";
inline constexpr std::u16string_view core_file_name = u"NimbrelCore.exe";

// `path` without the `\\?\` prefix that turns off the Win32 path rules: `\\?\C:\x` is `C:\x` and
// `\\?\UNC\server\share` is `\\server\share`. Other paths come back unchanged.
std::u16string without_verbatim_prefix(std::u16string_view path);

// What follows the last separator (backslash or slash); the whole path when it has none.
std::u16string_view file_name_of(std::u16string_view path);

// The host's place in the layout that the setup program makes: `tamsel.exe` in the folder above
// the helper's own folder. None when `helper_executable` (a full path) has no folder above.
std::optional<std::u16string> installed_host_path(std::u16string_view helper_executable);

}  // namespace helper::caller
