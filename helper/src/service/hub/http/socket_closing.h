#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace helper::hub {

// Ends a connection at once and completes whatever I/O it has pending. Under Wine neither step
// alone does it: a pending send (to a client that does not read) completes only when cancelled,
// a pending read only when the socket is shut down; closing the socket completes neither.
inline void close_connection(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.cancel(ignored);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace helper::hub
