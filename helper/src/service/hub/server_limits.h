#pragma once

#include <chrono>
#include <cstddef>

namespace helper::hub {

// Bounds that keep a stalled or idle client from holding memory or the drain.
struct ServerLimits {
    std::size_t max_body_bytes = 64 * 1024;
    std::chrono::milliseconds head_timeout{10'000};  // from the first byte of a request head
    std::chrono::milliseconds body_timeout{10'000};
    std::chrono::milliseconds idle_timeout{120'000};  // keep-alive with no request in progress
    std::chrono::milliseconds accept_pause{1'000};    // after an accept failure
};

}  // namespace helper::hub
