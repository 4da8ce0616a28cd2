/*
 * Turns Windows error codes into readable text and error chains, falling back to the bare numbers
 * when the system has no message for a code.
 */
#include "common/win32/system_error.h"

#include <windows.h>

#include "common/win32/text.h"
#include "common/win32/unique_handle.h"

namespace helper {

std::string system_error_text(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to memory it allocates, hence the cast of
    // the pointer's address. IGNORE_INSERTS leaves placeholders such as %1 untouched, since no
    // arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const UniqueLocal owned(buffer);
    if (length == 0) {
        const DWORD lookup_error = GetLastError();
        return render_system_error(code, nullptr, lookup_error);
    }
    const std::string text = utf16_to_utf8_lossy(std::wstring_view(buffer, length));
    return render_system_error(code, &text, 0);
}

ErrorChain system_error(std::uint32_t code) {
    return ErrorChain::from_message(system_error_text(code));
}

ErrorChain last_system_error() {
    const DWORD code = GetLastError();
    return system_error(code);
}

}  // namespace helper
