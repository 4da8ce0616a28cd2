#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

#include "service/hub/http/session_environment.h"

namespace helper::hub {

// Serves HTTP/1.0 and HTTP/1.1 on `socket` (whose executor must be serial) until the client
// leaves, a limit is hit or a drain ends it. `received` holds bytes already read from it.
void start_http1_session(boost::asio::ip::tcp::socket socket, std::string received,
                         std::shared_ptr<const SessionEnvironment> environment,
                         Registration registration);

}  // namespace helper::hub
