#pragma once

// Limits small and short enough for tests to reach them quickly.

#include <chrono>

#include "service/hub/server_limits.h"

namespace helper::hub::testing {

inline ServerLimits small_limits() {
    using namespace std::chrono_literals;
    ServerLimits limits;
    limits.max_body_bytes = 256;
    limits.head_timeout = 300ms;
    limits.body_timeout = 300ms;
    limits.idle_timeout = 600ms;
    limits.accept_pause = 50ms;
    return limits;
}

}  // namespace helper::hub::testing
