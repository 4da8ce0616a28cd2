#pragma once

#include <boost/asio/ip/tcp.hpp>

namespace helper::hub {

// Ends a connection at once and wakes its pending read. The shutdown comes first because under
// Wine a cancelled read never completes, while a shut-down socket ends it.
inline void close_connection(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace helper::hub
