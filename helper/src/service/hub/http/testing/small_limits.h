#pragma once

// Limits small and short enough for tests to reach them quickly, and limits whose deadlines no
// test reaches.

#include <chrono>

#include "service/hub/http/server_limits.h"

namespace helper::hub::testing {

inline ServerLimits small_limits() {
    using namespace std::chrono_literals;
    ServerLimits limits;
    limits.max_body_bytes = 256;
    limits.head_timeout = 300ms;
    limits.body_timeout = 300ms;
    limits.idle_timeout = 600ms;
    limits.send_timeout = 300ms;
    limits.accept_pause = 50ms;
    // Drains in these tests wait for requests their gates hold: the grace is a separate case.
    limits.stop_grace = 60s;
    return limits;
}

// Small bodies, but deadlines far beyond any wait of a test (30 times its usual 2 s): a connection
// that closes within such a wait was closed on purpose, not by a deadline.
inline ServerLimits small_body_limits() {
    using namespace std::chrono_literals;
    ServerLimits limits = small_limits();
    limits.head_timeout = limits.body_timeout = limits.idle_timeout = limits.send_timeout = 60s;
    return limits;
}

}  // namespace helper::hub::testing
