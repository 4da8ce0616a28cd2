#pragma once

#include <cstdint>
#include <string>

#include "common/error_chain.h"

namespace helper {

// The text of a Windows error code, as the system message table gives it (language-neutral,
// inserts ignored), rendered by render_system_error.
std::string system_error_text(std::uint32_t code);

// An error made from a Windows error code: its message is the rendered system text.
ErrorChain system_error(std::uint32_t code);

// The error of GetLastError, read first thing.
ErrorChain last_system_error();

}  // namespace helper
