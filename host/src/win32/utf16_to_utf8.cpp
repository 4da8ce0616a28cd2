/*
 * Converts in two passes over the same bounded input: the first call measures the UTF-8 length,
 * the second fills a string of that size.
 */
#include "win32/utf16_to_utf8.h"

#include <windows.h>

#include <wchar.h>

std::string Utf16ToUtf8(const wchar_t* utf16_string) {
    if (utf16_string == nullptr) {
        return {};
    }
    const int input_length = static_cast<int>(::wcsnlen(utf16_string, kMaxUtf16ToUtf8Units));
    const int target_length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string,
                                                  input_length, nullptr, 0, nullptr, nullptr);
    // Zero stands for an empty input as well as for a failure, such as an unpaired surrogate under
    // WC_ERR_INVALID_CHARS.
    if (target_length == 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(target_length), '\0');
    const int converted =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16_string, input_length, utf8.data(),
                            target_length, nullptr, nullptr);
    if (converted == 0) {
        return {};
    }
    return utf8;
}
