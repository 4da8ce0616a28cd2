#pragma once

// Loopback addresses for tests that serve the hub on a port of their own, and a probe of whether
// a port still listens.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>

namespace helper::hub::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

inline tcp::endpoint loopback(std::uint16_t port) {
    return tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
}

// Port 0: the system picks a free port while binding.
inline const tcp::endpoint any_loopback_port = loopback(0);

inline bool connection_refused(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    error_code ec;
    socket.connect(loopback(port), ec);
    return ec == asio::error::connection_refused;
}

}  // namespace helper::hub::testing
