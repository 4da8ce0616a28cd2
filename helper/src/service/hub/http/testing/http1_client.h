#pragma once

// A blocking HTTP/1 client over a loopback socket: raw bytes out, parsed responses in.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "service/hub/http/testing/client_io.h"
#include "service/hub/http/testing/loopback.h"

namespace helper::hub::testing {

namespace http = boost::beast::http;

using Response = http::response<http::string_body>;

class Http1Client {
public:
    // `send_buffer`: the socket's, so that a large request is still being sent when it is answered.
    explicit Http1Client(std::uint16_t port, std::optional<int> send_buffer = std::nullopt) {
        socket_.open(tcp::v4());
        if (send_buffer) socket_.set_option(asio::socket_base::send_buffer_size(*send_buffer));
        socket_.connect(loopback(port));
    }

    void send(std::string_view bytes) {
        asio::write(socket_, asio::buffer(bytes.data(), bytes.size()));
    }

    // `to_head`: the reply to a HEAD request, whose announced body is not sent.
    std::optional<Response> read_response(std::chrono::milliseconds timeout = 5s,
                                          bool to_head = false) {
        http::response_parser<http::string_body> parser;
        parser.skip(to_head);
        bool done = false;
        error_code result;
        http::async_read(socket_, buffer_, parser, [&](const error_code& ec, std::size_t) {
            result = ec;
            done = true;
        });
        if (!run_for(io_, socket_, done, timeout) || result) return std::nullopt;
        return parser.release();
    }

    // Whether the server closes the connection within `timeout`; bytes that arrive are dropped.
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char scratch[1024];
        while (std::chrono::steady_clock::now() < deadline) {
            bool done = false;
            error_code result;
            socket_.async_read_some(asio::buffer(scratch), [&](const error_code& ec, std::size_t) {
                result = ec;
                done = true;
            });
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!run_for(io_, socket_, done, std::max(left, 1ms))) return false;
            if (result && result != asio::error::operation_aborted) return true;
        }
        return false;
    }

private:
    asio::io_context io_;
    tcp::socket socket_{io_};
    boost::beast::flat_buffer buffer_;
};

}  // namespace helper::hub::testing
