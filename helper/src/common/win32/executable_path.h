#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace helper {

// The full path of the running executable, or the Windows error code of the failure.
std::expected<std::wstring, std::uint32_t> current_executable_path();

}  // namespace helper
