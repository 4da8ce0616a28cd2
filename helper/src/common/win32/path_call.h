#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/call_result.h"

namespace helper {

// Long-path aware programs can live deeper than MAX_PATH: the longest path, in UTF-16 units.
inline constexpr DWORD max_path_units = 32768;

// The text that `call(buffer, size)` writes, for calls that return its length, or the length they
// need when the buffer is too small, or 0 on failure (GetFullPathNameW, GetLongPathNameW,
// GetFinalPathNameByHandleW and their kin).
template <class Call>
CallResult<std::u16string> grown_text(Call call) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
        if (length < buffer.size()) {
            return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
        }
        if (length > max_path_units) {
            return std::unexpected(std::uint32_t{ERROR_FILENAME_EXCED_RANGE});
        }
        buffer.resize(length);
    }
}

// `path` made full, with the long name of every part. Reads the file system part by part: only
// for paths that no caller chose.
inline CallResult<std::u16string> full_long_path(std::u16string_view path) {
    const std::u16string given(path);  // the calls want it terminated
    const auto* in = reinterpret_cast<const wchar_t*>(given.c_str());
    const auto full =
        grown_text([in](wchar_t* out, DWORD size) { return GetFullPathNameW(in, size, out, nullptr); });
    if (!full) return full;
    const auto* full_in = reinterpret_cast<const wchar_t*>(full->c_str());
    return grown_text(
        [full_in](wchar_t* out, DWORD size) { return GetLongPathNameW(full_in, out, size); });
}

}  // namespace helper
