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

// The answer of a path call (`call(input, buffer, size)`) that reports the length it needs when
// the buffer is too small, as GetFullPathNameW, GetLongPathNameW and GetShortPathNameW do.
template <class Call>
CallResult<std::u16string> grown_path(std::u16string_view path, Call call) {
    std::vector<wchar_t> buffer(MAX_PATH);
    const std::u16string input(path);  // the calls want it terminated
    const auto* in = reinterpret_cast<const wchar_t*>(input.c_str());
    for (;;) {
        const DWORD length = call(in, buffer.data(), static_cast<DWORD>(buffer.size()));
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

}  // namespace helper
