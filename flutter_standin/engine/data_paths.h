// Where the engine looks for the data paths the host passes.
#pragma once

#include <string>

namespace flutter_standin {

// Drive-letter paths ("C:\x", "C:/x"), rooted paths ("\x") and UNC paths count as absolute.
bool IsAbsoluteWindowsPath(const std::wstring& path);

// A relative path is taken from `base_directory`, so a program finds its data wherever it is
// started from; an absolute path stays as it is.
std::wstring ResolveDataPath(const std::wstring& base_directory, const std::wstring& path);

}  // namespace flutter_standin
