#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <string_view>

#include "service/hub/http/deadline_watch.h"

namespace helper::hub {

// A connection that ends after its last word (a reply with `Connection: close`, a GOAWAY, a
// refusal) may still have the peer's bytes coming: a body that was refused, the rest of a request,
// an HTTP/2 peer's SETTINGS ACK or WINDOW_UPDATE, a request that crossed the GOAWAY. Closed with
// them unread, the connection is reset, and a Windows peer then drops what it had not read yet:
// that last word. So the connection half-closes and reads on, within these bounds.
inline constexpr std::chrono::seconds linger_time{2};
inline constexpr std::size_t linger_bytes = 1024 * 1024;

// Half-closes `socket` and gives it `linger_time` on `deadline`, whose expiry must close it.
// False when the half-close fails: there is nothing to wait for, the connection closes.
bool begin_linger(boost::asio::ip::tcp::socket& socket, DeadlineWatch& deadline);

// Reads and drops what the peer still sends, until it closes its side, a read fails (the deadline
// closed the socket) or `linger_bytes` are gone.
boost::asio::awaitable<void> read_away(boost::asio::ip::tcp::socket& socket);

// Writes all of `bytes`; what the socket (non-blocking) takes at once needs neither a completion
// nor a deadline, only the rest waits, within `limit` on `deadline`. True when all went.
boost::asio::awaitable<bool> write_all(boost::asio::ip::tcp::socket& socket,
                                       std::string_view bytes, DeadlineWatch& deadline,
                                       DeadlineWatch::Clock::duration limit);

}  // namespace helper::hub
