/*
 * Writes a text to the standard error handle through one of two loops, chosen by whether
 * GetConsoleMode accepts the handle, which it does only for a console. Each loop sends a bounded
 * chunk and moves on by the amount really written.
 */
#include "service/windows/win32/standard_error.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "common/win32/text.h"

namespace helper::service {

void write_standard_error(std::string_view text) {
    const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;

    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
        const std::wstring wide = utf8_to_utf16(text);
        std::size_t done = 0;
        while (done < wide.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
            // A success that wrote nothing also ends the loop, which would otherwise never
            // advance.
            if (!WriteConsoleW(out, wide.data() + done, chunk, &written, nullptr) || written == 0)
                return;
            done += written;
        }
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 65536));
        if (!WriteFile(out, text.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

}  // namespace helper::service
