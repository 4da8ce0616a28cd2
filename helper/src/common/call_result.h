#pragma once

#include <cstdint>
#include <expected>

namespace helper {

// The outcome of one call into the system; the error is the Windows error code read right after
// the failed call.
template <class T = void>
using CallResult = std::expected<T, std::uint32_t>;

}  // namespace helper
