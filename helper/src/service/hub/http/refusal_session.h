#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "service/hub/http/refusal.h"
#include "service/hub/http/session_environment.h"

namespace helper::hub {

// Answers a connection that is not served (`socket`, whose executor must be serial, with nothing
// read yet) and closes it: as soon as the first bytes show its protocol and, on HTTP/2, a request
// has come, it writes the fixed answer of `refusal`, then lingers (connection_end.h). From now
// until that answer, the connection has a head's time as a whole, however it spends it.
void start_refusal_session(boost::asio::ip::tcp::socket socket, Refusal refusal,
                           std::shared_ptr<const SessionEnvironment> environment,
                           Registration registration);

}  // namespace helper::hub
