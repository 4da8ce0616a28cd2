#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "service/hub/operations.h"
#include "service/hub/reply.h"

namespace helper::hub {

// One request as either protocol delivers it.
struct HubRequest {
    std::string method;
    std::string target;
    std::optional<std::string> content_type;
    std::optional<std::string> authority;  // Host, or :authority on HTTP/2
    bool has_origin = false;
    std::string body;
};

struct DispatchContext {
    const HubOperations* operations = nullptr;
    boost::asio::thread_pool* blocking_pool = nullptr;
    std::uint16_t port = 0;  // the listener's, for the accepted authorities
};

// Whether the reply depends on the body: a start or stop that passed every check made on the
// head. Every other request is answered without reading its body.
bool wants_body(const HubRequest& head, const DispatchContext& context);

// The body of a start or stop exceeded the limit.
Reply body_too_large_reply();

// The body of a start or stop could not be read (for instance a broken chunked encoding).
Reply unreadable_body_reply();

// The reply of a request that runs no operation (refused, malformed, logs), made on the
// caller's thread; nothing when the request goes to an operation.
std::optional<Reply> immediate_reply(const HubRequest& request, const DispatchContext& context);

// Guard, routing, decoding, then the operation on the blocking pool; resumes on the caller's
// executor. Never throws for a failed operation: that becomes its error reply.
boost::asio::awaitable<Reply> dispatch_request(HubRequest request, const DispatchContext& context);

}  // namespace helper::hub
