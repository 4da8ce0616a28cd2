#pragma once

// HTTP/1 requests as Beast's parser delivers them, turned into the hub's own form. Included only
// where Beast's parser is used: Beast's headers are heavy to compile.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "service/hub/api/request_plan.h"

namespace helper::hub {

using Http1Message = boost::beast::http::request<boost::beast::http::string_body>;

// The head's method, target and the headers the hub looks at; no body.
HubRequest hub_request_head(const Http1Message& message);

// The client waits for "100 Continue" before it sends the body.
bool expects_continue(const Http1Message& message);

// A malformed message, as opposed to a failure of the peer or the socket: a client that closed
// early is no protocol error.
bool is_http_error(const boost::system::error_code& ec);

}  // namespace helper::hub
