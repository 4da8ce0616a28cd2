#pragma once

// A peer over a loopback socket that sends exactly the bytes a test gives it, when the test says,
// and shows how the server ended the connection: with its FIN, or with a reset.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "service/hub/http/testing/loopback.h"

namespace helper::hub::testing {

class RawPeer {
public:
    explicit RawPeer(std::uint16_t port) {
        socket_.connect(loopback(port));
        socket_.non_blocking(true);
    }

    // False when the socket refuses the bytes: the server has reset the connection.
    bool send(std::string_view bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            error_code ec;
            sent += socket_.write_some(asio::buffer(bytes.substr(sent)), ec);
            if (ec == asio::error::would_block) {
                std::this_thread::sleep_for(5ms);
            } else if (ec) {
                return false;
            }
        }
        return true;
    }

    // Until what has arrived, still unread, holds `marker`.
    bool wait_for(std::string_view marker, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string peeked(64 * 1024, '\0');
        while (std::chrono::steady_clock::now() < deadline) {
            error_code ec;
            const auto n =
                socket_.receive(asio::buffer(peeked), tcp::socket::message_peek, ec);
            if (!ec && std::string_view(peeked.data(), n).find(marker) != std::string_view::npos) {
                return true;
            }
            if (ec && ec != asio::error::would_block) return false;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Reads until the server has ended the connection or the time is up: what came, and how it
    // ended (eof for its FIN, would_block when it had not ended).
    std::pair<std::string, error_code> read_to_end(std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string received;
        char buffer[4096];
        error_code ec;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto n = socket_.read_some(asio::buffer(buffer), ec);
            received.append(buffer, n);
            if (ec && ec != asio::error::would_block) break;
            if (ec) std::this_thread::sleep_for(10ms);
        }
        return {received, ec};
    }

    // Sends what `next` gives every `period` until the server ends the connection; whether it did
    // within `timeout`. What the server sends is dropped.
    bool ended_while_sending(const std::function<std::string()>& next,
                             std::chrono::milliseconds period,
                             std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!send(next())) return true;
            const auto [ignored, ec] = read_to_end(period);
            if (ec != asio::error::would_block) return true;
        }
        return false;
    }

private:
    asio::io_context io_;
    tcp::socket socket_{io_};
};

}  // namespace helper::hub::testing
