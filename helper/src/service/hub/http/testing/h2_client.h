/*
 * Moves bytes between an in-memory HTTP/2 session and a socket, with nothing running in the
 * background. submit() just queues a request; it leaves on the next flush(), which run_until()
 * calls before each read. What is read goes into the session, whose callbacks fill `responses` and
 * `goaway_last_stream`, and the `done` condition of a test looks at those.
 */
#pragma once

// An h2c client over a loopback socket: H2ClientSession carried by a socket, driven step by step
// from the test's thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "service/hub/http/testing/client_io.h"
#include "service/hub/http/testing/h2_client_session.h"
#include "service/hub/http/testing/loopback.h"

namespace helper::hub::testing {

class H2Client {
public:
    explicit H2Client(std::uint16_t port) : session_("127.0.0.1:" + std::to_string(port)) {
        socket_.connect(loopback(port));
    }

    std::int32_t submit(const std::string& method, const std::string& path,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::optional<std::string> body = std::nullopt) {
        return session_.submit(method, path, std::move(headers), std::move(body));
    }

    // Exchanges frames until `done` holds, the connection closes or the time runs out.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint8_t buffer[16384];
        // `done` is asked first: if it already holds, nothing is flushed or read.
        while (!done() && !connection_closed && std::chrono::steady_clock::now() < deadline) {
            flush();
            bool read = false;
            error_code result;
            std::size_t received = 0;
            // The handler writes to locals of this loop by reference. That holds because run_for()
            // does not return with the read still pending: on a timeout it cancels it and runs the
            // handler.
            socket_.async_read_some(asio::buffer(buffer), [&](const error_code& ec, std::size_t n) {
                result = ec;
                received = n;
                read = true;
            });
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The time may have run out during flush(), hence at least 1 ms.
            if (!run_for(io_, socket_, read, std::max(left, 1ms))) break;
            if (result) {
                // A read cancelled by the timeout arrives as operation_aborted and does not count
                // as a close; an end of stream or a reset does.
                connection_closed = result != asio::error::operation_aborted;
                break;
            }
            session_.input(std::span<const std::uint8_t>(buffer, received));
        }
        return done();
    }

    bool finished(std::int32_t stream) const { return session_.finished(stream); }

    void flush() {
        const std::string out = session_.output();
        error_code ignored;
        // A failed write is not reported here.
        if (!out.empty()) asio::write(socket_, asio::buffer(out), ignored);
    }

private:
    H2ClientSession session_;
    asio::io_context io_;
    tcp::socket socket_{io_};

public:
    // References into `session_`, which is declared above them and so is built first.
    std::map<std::int32_t, H2Response>& responses = session_.responses;
    std::optional<std::int32_t>& goaway_last_stream = session_.goaway_last_stream;
    bool connection_closed = false;
};

}  // namespace helper::hub::testing
