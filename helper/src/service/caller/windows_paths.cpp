/*
 * Takes Windows paths apart as plain text, without asking the file system. The host's path comes
 * from removing two trailing parts of the helper's path, its file name and its folder, and adding
 * the host's name.
 */
#include "service/caller/windows_paths.h"

namespace helper::caller {
namespace {

constexpr std::u16string_view verbatim_prefix = u"\\\\?\\";
constexpr std::u16string_view verbatim_unc_prefix = u"\\\\?\\UNC\\";

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// The folder part of `path`, without its last separator; none when `path` has no separator.
std::optional<std::u16string_view> folder_of(std::u16string_view path) {
    for (auto i = path.size(); i > 0; --i) {
        if (is_separator(path[i - 1])) return path.substr(0, i - 1);
    }
    return std::nullopt;
}

}  // namespace

std::u16string without_verbatim_prefix(std::u16string_view path) {
    // Tested first, because a UNC path also starts with the shorter prefix and would otherwise
    // come out as `UNC\server\share`.
    if (path.starts_with(verbatim_unc_prefix)) {
        return u"\\\\" + std::u16string(path.substr(verbatim_unc_prefix.size()));
    }
    if (path.starts_with(verbatim_prefix))
        return std::u16string(path.substr(verbatim_prefix.size()));
    return std::u16string(path);
}

std::u16string_view file_name_of(std::u16string_view path) {
    for (auto i = path.size(); i > 0; --i) {
        if (is_separator(path[i - 1])) return path.substr(i);
    }
    return path;
}

std::optional<std::u16string> installed_host_path(std::u16string_view helper_executable) {
    const auto own_folder = folder_of(helper_executable);
    if (!own_folder) return std::nullopt;
    const auto above = folder_of(*own_folder);
    // `C:\helper.exe` leaves `C:`, which has no separator; `\helper\helper.exe` leaves an empty
    // folder. Both give none.
    if (!above || above->empty()) return std::nullopt;
    return std::u16string(*above) + u"\\" + std::u16string(host_file_name);
}

}  // namespace helper::caller
