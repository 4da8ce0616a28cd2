#pragma once

#include <optional>
#include <string_view>

#include "service/hub/api/reply.h"

namespace helper::hub {

enum class Endpoint { ping, start, stop, logs };

// The request target split at the first question mark; an absent query is empty.
struct TargetParts {
    std::string_view path;
    std::string_view query;
};

TargetParts split_target(std::string_view target);

// Exact method, and the path "/" + name with at most one trailing slash, byte for byte.
std::optional<Endpoint> match_endpoint(std::string_view method, std::string_view path);

// Why no endpoint answered a request.
enum class Rejection {
    no_endpoint,
    invalid_ping_query,
    invalid_json_body,
    unsupported_media_type,
    unreadable_body,
};

Reply handle_rejection(Rejection rejection);

}  // namespace helper::hub
