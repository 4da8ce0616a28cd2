/*
 * Lowers a copy of the text, leaving the caller's characters untouched, then runs a plain
 * substring search on it.
 */
#include "contains_lowercased.h"

#include <cwctype>
#include <string>

bool ContainsLowercased(std::wstring_view text, std::wstring_view fragment) {
    std::wstring lowered(text);
    for (wchar_t& unit : lowered) {
        unit = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(unit)));
    }
    return lowered.find(fragment) != std::wstring::npos;
}
