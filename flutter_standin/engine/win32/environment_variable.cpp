/*
 * Reads an environment variable of any length by growing the buffer until the value fits.
 */
#include "win32/environment_variable.h"

#include <windows.h>

namespace flutter_standin {

std::wstring EnvironmentVariable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return {};
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // When the buffer is too small, the returned length counts the terminator: a 300-character
        // value returns 301, and the retry then returns 300, which fits. Looping also covers a
        // value that grows between calls.
        value.resize(length);
    }
}

}  // namespace flutter_standin
