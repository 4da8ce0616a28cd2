/*
 * Converts between UTF-16 and UTF-8 and reads environment variables, sizing each result through
 * the Win32 call that fills it. Empty input and failed conversions both come back as an empty
 * string.
 */
#include "win32/text_conversion.h"

#include <windows.h>

namespace flutter_standin {

std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int input_length = static_cast<int>(text.size());
    // With no output buffer the call only measures. The explicit input length means no terminator
    // is counted.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), input_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), input_length, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring ToUtf16(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int input_length = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), input_length, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring utf16(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), input_length, utf16.data(), length);
    return utf16;
}

std::wstring EnvironmentVariable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            return {};
        }
        // Success returns the length without the terminator, otherwise the size needed with it:
        // 300 characters give 301, then 300 on the retry.
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

}  // namespace flutter_standin
