#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "service/hub/api/reply.h"
#include "service/hub/api/requests.h"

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

// What a connection does with a request's body once the head is complete. Only a start or stop
// that passed every check made on its head needs the body; every other request is answered
// without reading it.
enum class BodyPlan {
    none,       // answer from the head alone
    read,       // read the body, up to the limit
    too_large,  // the announced length is over the limit: refuse it unread
};

// `listener_port` is the listener's, for the accepted authorities; `limit` the body bound.
BodyPlan plan_body(const HubRequest& head, std::optional<std::uint64_t> announced_length,
                   std::uint16_t listener_port, std::size_t limit);

// The body of a start or stop exceeded the limit.
Reply body_too_large_reply();

// The body of a start or stop could not be read (for instance a broken chunked encoding).
Reply unreadable_body_reply();

// A request that passed the guard, routing and decoding and now needs its operation.
using Operation = std::variant<PingParams, StartParams, StopParams>;

// Guard, routing and decoding, on the caller's thread: the reply of a request that runs no
// operation (refused, malformed, logs), or the operation it asks for.
std::variant<Reply, Operation> plan_request(const HubRequest& request, std::uint16_t listener_port);

}  // namespace helper::hub
