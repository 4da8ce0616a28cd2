#pragma once

// Limits small and short enough for tests to reach them quickly, and limits whose deadlines no
// test reaches.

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

// Small bodies, but deadlines far beyond any wait of a test (30 times its usual 2 s): a connection
// that closes within such a wait was closed on purpose, not by a deadline.
inline ServerLimits small_body_limits() {
    using namespace std::chrono_literals;
    ServerLimits limits = small_limits();
    limits.head_timeout = limits.body_timeout = limits.idle_timeout = 60s;
    return limits;
}

}  // namespace helper::hub::testing
