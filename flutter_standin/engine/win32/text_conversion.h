// UTF-16 <-> UTF-8 at the edge between Windows and the engine's UTF-8 texts.
#pragma once

#include <string>
#include <string_view>

namespace flutter_standin {

// Invalid UTF-16 gives the replacement character rather than losing the whole text.
std::string ToUtf8(std::wstring_view text);
std::wstring ToUtf16(std::string_view text);

// The value of an environment variable, empty when it is not set.
std::wstring EnvironmentVariable(const wchar_t* name);

}  // namespace flutter_standin
