/*
 * Cuts a full path on a drive letter into the elements to be checked, by string work alone and
 * without asking the system. The fixed lengths 2 and 3 hold only for paths that begin like `C:\`,
 * so callers resolve the path first.
 */
#include "service/place/place_chain.h"

#include "service/caller/windows_paths.h"

namespace helper::place {

std::u16string drive_letter_of(std::u16string_view path) {
    return std::u16string(path.substr(0, 2));
}

std::u16string drive_root_of(std::u16string_view path) { return std::u16string(path.substr(0, 3)); }

std::u16string folder_of(std::u16string_view path) {
    const auto last = path.find_last_of(u'\\');
    // For `D:\helper.exe` the last backslash is at index 2, so the root is returned with its
    // backslash; a bare `D:` would mean the drive's current directory.
    if (last == std::u16string_view::npos || last < 3) return drive_root_of(path);
    return std::u16string(path.substr(0, last));
}

std::vector<ChainElement> place_chain(std::u16string_view executable) {
    const std::u16string folder = folder_of(executable);
    std::vector<ChainElement> chain;
    chain.push_back({drive_root_of(executable), ElementRole::above});
    // Each backslash after the root's ends one folder of the chain.
    for (auto at = executable.find(u'\\', 3); at != std::u16string_view::npos;
         at = executable.find(u'\\', at + 1)) {
        chain.push_back({std::u16string(executable.substr(0, at)), ElementRole::above});
    }
    // The last entry so far is the executable's own folder, or the root if the loop found none.
    // This must precede the programs, or the role would land on one of them.
    chain.back().role = ElementRole::folder;
    // A folder of three characters is a root, which already ends in a backslash.
    const std::u16string separator = folder.size() == 3 ? u"" : u"\\";
    chain.push_back({std::u16string(executable), ElementRole::program});
    chain.push_back(
        {folder + separator + std::u16string(caller::core_file_name), ElementRole::program, true});
    return chain;
}

}  // namespace helper::place
