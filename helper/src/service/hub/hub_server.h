#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "service/hub/run_service_until.h"

namespace helper::hub {

class CallerAdmission;

// Accepts connections on `listener` (bound and listening) and serves each by the protocol its
// first bytes show, until `shutdown` completes. Then closes the listener, tells every connection
// to finish and returns once the last one has closed. Await it on the event loop's executor (not
// a strand): connections get strands of their own on it. `config` must outlive the call.
// `core_lane` runs the start and stop operations one at a time (see DispatchContext).
// `caller_admission` checks each connection's process before its first request; none: no check.
boost::asio::awaitable<void> serve_until_shutdown(boost::asio::ip::tcp::acceptor listener,
                                                  const HubConfig& config,
                                                  boost::asio::any_io_executor core_lane,
                                                  std::shared_ptr<CallerAdmission> caller_admission,
                                                  Shutdown shutdown);

}  // namespace helper::hub
