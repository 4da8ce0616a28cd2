#pragma once

#include <string_view>

// True when `fragment` occurs in `text` after every UTF-16 unit of `text` went through
// std::towlower. The fragment is taken as it is, so it should be lower case.
bool ContainsLowercased(std::wstring_view text, std::wstring_view fragment);
