/*
 * Passes the same UTF-16 units to and from the common converters; towards UTF-8 the wide text is
 * viewed in place, the other way it is copied.
 */
#include "common/win32/text.h"

#include "common/text.h"

namespace helper {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::string utf16_to_utf8_lossy(std::wstring_view text) {
    return utf8_from_utf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring utf8_to_utf16(std::string_view text) {
    const std::u16string units = utf16_from_utf8(text);
    return std::wstring(units.begin(), units.end());
}

}  // namespace helper
