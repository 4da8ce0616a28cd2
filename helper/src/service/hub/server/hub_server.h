#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "service/hub/api/blocking_work.h"
#include "service/hub/server/run_service_until.h"

namespace helper::hub {

class CallerAdmission;

// Accepts connections on `listener` (bound and listening) and serves each by the protocol its
// first bytes show, until `shutdown` completes. Then closes the listener, tells every connection
// to finish and returns once the last one has closed. Await it on the event loop's executor (not
// a strand): connections get strands of their own on it. `config` and `work` must outlive the
// call. Once `shutdown` has completed, `work` takes no new operation, and when the grace for
// requests in flight is over, every connection still open is closed. `caller_admission` checks
// each connection's process before its first request; none: no check.
boost::asio::awaitable<void> serve_until_shutdown(boost::asio::ip::tcp::acceptor listener,
                                                  const HubConfig& config, BlockingWork& work,
                                                  std::shared_ptr<CallerAdmission> caller_admission,
                                                  Shutdown shutdown);

}  // namespace helper::hub
