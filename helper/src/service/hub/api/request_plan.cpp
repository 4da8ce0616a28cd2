/*
 * Decides what to do with a request in two stages that apply the same guard, routing and media
 * type checks. plan_body looks at the head alone and says whether the body is worth reading;
 * plan_request then takes the whole request and yields either a finished reply or an operation to
 * run. When the first stage answers none, the second can still be called, because it refuses or
 * answers such a request before it looks at the body. No state is kept between the two calls.
 */
#include "service/hub/api/request_plan.h"

#include <string_view>

#include "service/hub/log/log.h"
#include "service/hub/api/request_decoding.h"
#include "service/hub/api/routing.h"

namespace helper::hub {
namespace {

// Exactly "127.0.0.1:PORT" or "localhost:PORT".
bool is_own_authority(std::string_view authority, std::uint16_t port) {
    // The last colon splits off the port, so "[::1]:80" gives the host "[::1]", which is not
    // accepted.
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) return false;
    const auto host = authority.substr(0, colon);
    // A text comparison: another letter case of the host, or a port with a leading zero, does not
    // match.
    return (host == "127.0.0.1" || host == "localhost") &&
           authority.substr(colon + 1) == std::to_string(port);
}

// A browser page can reach loopback; our own client sends neither Origin nor a foreign Host.
bool is_foreign(const HubRequest& head, std::uint16_t port) {
    // The presence of the header is enough; its value is not considered.
    if (head.has_origin) return true;
    // A request without an authority passes; only one that names something else is foreign.
    return head.authority && !is_own_authority(*head.authority, port);
}

Reply forbidden_reply() {
    return error_response("forbidden", "browser requests are not accepted by the Helper", 403);
}

Reply logs_reply() {
    Reply reply;
    reply.headers.reserve(2);
    reply.headers.push_back({"Content-Type", std::string(text_content_type)});
    reply.headers.push_back({"Cache-Control", "no-store"});
    // The text is held through a shared pointer, not copied into body, which stays empty. Read it
    // through body_text(), which prefers the shared text.
    reply.shared_body = joined_logs();
    return reply;
}

bool has_json_body(const HubRequest& head) {
    // A missing Content-Type counts as JSON; only one that is present and does not match is
    // refused.
    return !head.content_type || is_json_media_type(*head.content_type);
}

}  // namespace

BodyPlan plan_body(const HubRequest& head, std::optional<std::uint64_t> announced_length,
                   std::uint16_t listener_port, std::size_t limit) {
    if (is_foreign(head, listener_port)) return BodyPlan::none;
    const auto endpoint = match_endpoint(head.method, split_target(head.target).path);
    if (endpoint != Endpoint::start && endpoint != Endpoint::stop) return BodyPlan::none;
    if (!has_json_body(head)) return BodyPlan::none;
    // Checked last, so an oversized foreign request still gets the 403 and not the 413. With a
    // limit of 256, a length of 256 is read and 257 is too large. An unannounced length yields
    // read, so the reader has to apply the limit as it goes.
    if (announced_length && *announced_length > limit) return BodyPlan::too_large;
    return BodyPlan::read;
}

Reply body_too_large_reply() {
    return error_response("invalidRequest", "request body too large", 413);
}

Reply unreadable_body_reply() { return handle_rejection(Rejection::unreadable_body); }

std::variant<Reply, Operation> plan_request(const HubRequest& request,
                                            std::uint16_t listener_port) {
    if (is_foreign(request, listener_port)) return forbidden_reply();
    // The parts are views into request.target. The decoders return strings of their own, so the
    // operation does not depend on the request staying alive.
    const auto target = split_target(request.target);
    const auto endpoint = match_endpoint(request.method, target.path);
    if (!endpoint) return handle_rejection(Rejection::no_endpoint);
    switch (*endpoint) {
        case Endpoint::ping:
            if (auto params = decode_ping_query(target.query)) return Operation(std::move(*params));
            return handle_rejection(Rejection::invalid_ping_query);
        case Endpoint::logs:
            return logs_reply();
        // Start and stop leave the switch to share the media type check below.
        case Endpoint::start:
        case Endpoint::stop:
            break;
    }
    if (!has_json_body(request)) return handle_rejection(Rejection::unsupported_media_type);
    if (*endpoint == Endpoint::start) {
        if (auto params = decode_start_body(request.body)) return Operation(std::move(*params));
    } else if (auto params = decode_stop_body(request.body)) {
        return Operation(std::move(*params));
    }
    // Reached when the decoder for the chosen endpoint, start or stop, gave nothing.
    return handle_rejection(Rejection::invalid_json_body);
}

}  // namespace helper::hub
