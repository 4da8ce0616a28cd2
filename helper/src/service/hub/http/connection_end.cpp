/*
 * Sends a connection's last bytes and then lets the peer finish: write_all sends, begin_linger
 * half-closes and starts the time limit, and read_away discards what still arrives. The
 * asynchronous waits set no limit of their own but rely on the deadline closing the socket.
 */
#include "service/hub/http/connection_end.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace helper::hub {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

bool begin_linger(tcp::socket& socket, DeadlineWatch& deadline) {
    error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return false;
    deadline.expires_after(linger_time);
    return true;
}

asio::awaitable<void> read_away(tcp::socket& socket) {
    std::array<char, 4096> scratch;
    // The bound is checked between reads, so the last one may pass it by up to 4095 bytes.
    for (std::size_t dropped = 0; dropped < linger_bytes;) {
        error_code ec;
        const auto n = co_await socket.async_read_some(
            asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        dropped += n;
    }
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes,
                                DeadlineWatch& deadline, DeadlineWatch::Clock::duration limit) {
    error_code ec;
    const auto sent = asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
    // If 6000 of 10000 bytes fit before would_block, the asynchronous write starts at offset 6000
    // with 4000 left.
    if (ec != asio::error::would_block) co_return !ec;
    deadline.expires_after(limit);
    co_await asio::async_write(socket, asio::buffer(bytes.data() + sent, bytes.size() - sent),
                               asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

}  // namespace helper::hub
