/*
 * Maps a request's method and target to an endpoint, and a refusal to its fixed reply. A target is
 * first split into path and query, with any absolute form reduced to its path, and the path is
 * then looked up in a small constant table. Matching is on raw bytes, with no percent-decoding or
 * case folding. The functions keep no state, and the split parts are views that live no longer
 * than the target.
 */
#include "service/hub/api/routing.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace helper::hub {
namespace {

struct Route {
    std::string_view method;
    std::string_view name;
    Endpoint endpoint;
};

// Names are stored without slashes, because path_names handles the leading one and the optional
// trailing one.
constexpr std::array<Route, 4> routes{{
    {"GET", "ping", Endpoint::ping},
    {"POST", "start", Endpoint::start},
    {"POST", "stop", Endpoint::stop},
    {"GET", "logs", Endpoint::logs},
}};

bool path_names(std::string_view path, std::string_view name) {
    if (path.empty() || path.front() != '/') return false;
    path.remove_prefix(1);
    if (!path.starts_with(name)) return false;
    path.remove_prefix(name.size());
    // What is left after the name decides. "/ping/" leaves "/" and matches, while "/pingx" leaves
    // "x" and "/ping//" leaves "//", which do not.
    return path.empty() || path == "/";
}

// An absolute-form target ("http://host/path") names the same resource as its path.
std::string_view strip_absolute_form(std::string_view target) {
    constexpr std::string_view scheme = "http://";
    // substr clamps to the length, so a target shorter than the scheme is simply unequal. Other
    // schemes are left as they are and match no route.
    if (!equals_ignoring_ascii_case(target.substr(0, scheme.size()), scheme)) return target;
    const auto path_start = target.find_first_of("/?", scheme.size());
    if (path_start == std::string_view::npos) return "/";
    return target.substr(path_start);
}

}  // namespace

TargetParts split_target(std::string_view target) {
    target = strip_absolute_form(target);
    const auto question = target.find('?');
    // A target that ends in a question mark and one without any both give an empty query, so
    // callers cannot tell them apart.
    if (question == std::string_view::npos) return {target, {}};
    return {target.substr(0, question), target.substr(question + 1)};
}

std::optional<Endpoint> match_endpoint(std::string_view method, std::string_view path) {
    for (const auto& route : routes) {
        if (method == route.method && path_names(path, route.name)) return route.endpoint;
    }
    return std::nullopt;
}

Reply handle_rejection(Rejection rejection) {
    switch (rejection) {
        case Rejection::no_endpoint:
            return error_response("notFound", "Helper endpoint not found", 404);
        case Rejection::invalid_ping_query:
            // The one rejection that carries the protocol header, as the other ping replies do.
            return with_protocol_header(
                error_response("invalidRequest", "invalid ping query", 400));
        case Rejection::invalid_json_body:
            return error_response("invalidRequest", "invalid JSON request body", 400);
        // Both leave the switch for the shared 500 below.
        case Rejection::unsupported_media_type:
        case Rejection::unreadable_body:
            break;
    }
    return error_response("internalError", "unhandled Helper request rejection", 500);
}

}  // namespace helper::hub
