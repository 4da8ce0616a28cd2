#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <system_error>

namespace helper::hub {

// Keeps every other socket off the listener's port, before the bind. Without it Windows lets a
// process of any user bind the same port on a more specific address, or with SO_REUSEADDR, and
// take connections meant for the helper. Elsewhere a port without SO_REUSEADDR is already the
// binder's alone.
std::error_code claim_port_exclusively(boost::asio::ip::tcp::acceptor::native_handle_type socket);

}  // namespace helper::hub
