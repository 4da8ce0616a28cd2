#include "common/win32/executable_path.h"

#include <windows.h>

namespace helper {
namespace {

// Long-path aware executables can live deeper than MAX_PATH.
constexpr DWORD max_module_path = 32768;

}  // namespace

std::expected<std::wstring, std::uint32_t> current_executable_path() {
    // A truncated path fills the buffer exactly: grow and ask again.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        if (size >= max_module_path) {
            return std::unexpected(std::uint32_t{ERROR_INSUFFICIENT_BUFFER});
        }
        buffer.resize(size * 2);
    }
}

}  // namespace helper
