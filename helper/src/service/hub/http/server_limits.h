#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace helper::hub {

// Bounds on what one client, or all of them together, can take: time, memory, connections and
// blocking work. docs/attack-surface.md gives each its reason and what happens past it.
struct ServerLimits {
    std::size_t max_head_bytes = 8 * 1024;  // an HTTP/1 request head, an HTTP/2 stream's headers
    std::size_t max_body_bytes = 64 * 1024;
    std::chrono::milliseconds head_timeout{10'000};  // from the first byte of a request head
    std::chrono::milliseconds body_timeout{10'000};
    std::chrono::milliseconds idle_timeout{120'000};  // keep-alive with no request in progress
    // A write that makes no progress, or an answered HTTP/2 stream whose reply does not move.
    std::chrono::milliseconds send_timeout{10'000};
    // Once the stop begins, what requests in flight get to finish before every connection closes.
    std::chrono::milliseconds stop_grace{2'000};
    std::chrono::milliseconds accept_pause{1'000};  // after an accept failure
    std::size_t max_connections = 64;  // admitted: the caller check let them in
    // Connections not let in (yet): waiting for their check, or for their one answer.
    std::size_t max_waiting_connections = 128;
    std::uint32_t max_concurrent_streams = 16;  // per HTTP/2 connection
    std::size_t max_running_pings = 4;
    std::size_t max_waiting_core_operations = 4;  // starts and stops behind the one that runs

    // The bytes an HTTP/1 connection may hold unparsed: a whole head, a whole body and one read.
    std::size_t max_buffered_bytes() const { return max_head_bytes + max_body_bytes + 4 * 1024; }
};

}  // namespace helper::hub
