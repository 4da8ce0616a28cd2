#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/hub/run_service_until.h"

namespace helper::hub {

// Accepts connections on `listener` (bound and listening) and serves each by the protocol its
// first bytes show, until `shutdown` completes. Then closes the listener, tells every connection
// to finish and returns once the last one has closed. Await it on the event loop's executor (not
// a strand): connections get strands of their own on it. `config` must outlive the call.
// `core_lane` runs the start and stop operations one at a time (see DispatchContext).
boost::asio::awaitable<void> serve_until_shutdown(boost::asio::ip::tcp::acceptor listener,
                                                  const HubConfig& config,
                                                  boost::asio::any_io_executor core_lane,
                                                  Shutdown shutdown);

}  // namespace helper::hub
