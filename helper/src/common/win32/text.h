#pragma once

#include <string>
#include <string_view>

namespace helper {

// The helper keeps its texts in UTF-8 and converts at the Windows calls.
std::string utf16_to_utf8_lossy(std::wstring_view text);
std::wstring utf8_to_utf16(std::string_view text);

}  // namespace helper
