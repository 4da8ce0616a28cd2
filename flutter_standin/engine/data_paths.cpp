/*
 * Decides by its first characters whether a Windows path is absolute and joins relative ones to a
 * base directory, without touching the file system or normalising the result.
 */
#include "data_paths.h"

namespace flutter_standin {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

bool IsAbsoluteWindowsPath(const std::wstring& path) {
    if (!path.empty() && IsSeparator(path[0])) {
        return true;
    }
    // The size test comes first, so the three indexes stay in range.
    return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

std::wstring ResolveDataPath(const std::wstring& base_directory, const std::wstring& path) {
    if (IsAbsoluteWindowsPath(path) || base_directory.empty()) {
        return path;
    }
    std::wstring resolved = base_directory;
    if (!IsSeparator(resolved.back())) {
        resolved.push_back(L'\\');
    }
    resolved += path;
    return resolved;
}

}  // namespace flutter_standin
