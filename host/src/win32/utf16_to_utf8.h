#pragma once

#include <cstddef>
#include <string>

// At most this many UTF-16 units of a string are converted.
inline constexpr std::size_t kMaxUtf16ToUtf8Units = 32767;

// The UTF-8 form of a zero-terminated UTF-16 string; empty for a null pointer and for input that
// is not valid UTF-16 (an unpaired surrogate, say). Text past kMaxUtf16ToUtf8Units is dropped.
std::string Utf16ToUtf8(const wchar_t* utf16_string);
