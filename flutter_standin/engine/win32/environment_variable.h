// The test interface's settings reach the engine through the environment.
#pragma once

#include <string>

namespace flutter_standin {

// The value of an environment variable, empty when it is not set.
std::wstring EnvironmentVariable(const wchar_t* name);

}  // namespace flutter_standin
