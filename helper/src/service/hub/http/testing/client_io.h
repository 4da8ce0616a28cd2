#pragma once

// How the blocking test clients wait: the socket's operations run on the test's own thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

#include "service/hub/http/testing/loopback.h"

namespace helper::hub::testing {

// Runs the client's io_context until `done` or the timeout; cancels what is still pending.
inline bool run_for(asio::io_context& io, tcp::socket& socket, const bool& done,
                    std::chrono::milliseconds timeout) {
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        io.run_one_for(deadline - std::chrono::steady_clock::now());
    }
    if (!done) {
        error_code ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();
    }
    return done;
}

}  // namespace helper::hub::testing
