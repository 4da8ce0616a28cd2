#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <string>

#include "service/hub/http/session_environment.h"

namespace helper::hub {

// Serves cleartext HTTP/2 (prior knowledge) on `socket`, whose executor must be serial.
// `received` holds the bytes already read from it, the connection preface included.
void start_http2_session(boost::asio::ip::tcp::socket socket, std::string received,
                         std::shared_ptr<const SessionEnvironment> environment,
                         Registration registration);

}  // namespace helper::hub
