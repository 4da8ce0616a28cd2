#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <system_error>

namespace helper::hub {

// Keeps a socket out of child processes (the Core), which would otherwise hold the port or a
// connection open after the hub has closed it.
std::error_code make_non_inheritable(boost::asio::ip::tcp::socket::native_handle_type socket);

}  // namespace helper::hub
