/*
 * Carries what Beast parsed into the hub's own terms: the session copies a finished head into a
 * HubRequest, asks whether the client awaits an interim reply, and sorts a failed parse into one
 * worth answering or one that just ends the connection.
 */
#include "service/hub/http/http1_request.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

namespace helper::hub {

namespace http = boost::beast::http;

HubRequest hub_request_head(const Http1Message& message) {
    HubRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    if (auto it = message.find(http::field::content_type); it != message.end()) {
        request.content_type = std::string(it->value());
    }
    if (auto it = message.find(http::field::host); it != message.end()) {
        request.authority = std::string(it->value());
    }
    request.has_origin = message.find(http::field::origin) != message.end();
    return request;
}

bool expects_continue(const Http1Message& message) {
    auto it = message.find(http::field::expect);
    return it != message.end() && boost::beast::iequals(it->value(), "100-continue");
}

bool is_http_error(const boost::system::error_code& ec) {
    // body_limit only supplies the category here. A socket error or success has another category
    // and yields false.
    return ec.category() == make_error_code(http::error::body_limit).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace helper::hub
