#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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
    // A serial lane on the pool for start and stop, which wait for the managed Core's lock: queued
    // there rather than each on a pool thread of its own, they hold at most one thread between
    // them, so pings always find one.
    boost::asio::any_io_executor core_lane;
    std::uint16_t port = 0;  // the listener's, for the accepted authorities
};

// The lane for `pool`: one per server, shared by its connections and its shutdown release.
boost::asio::any_io_executor make_core_lane(boost::asio::thread_pool& pool);

// Whether the reply depends on the body: a start or stop that passed every check made on the
// head. Every other request is answered without reading its body.
bool wants_body(const HubRequest& head, const DispatchContext& context);

// The body of a start or stop exceeded the limit.
Reply body_too_large_reply();

// The body of a start or stop could not be read (for instance a broken chunked encoding).
Reply unreadable_body_reply();

// A request that passed the guard, routing and decoding and now needs its operation.
using Operation = std::variant<PingParams, StartParams, StopParams>;

// Guard, routing and decoding, on the caller's thread: the reply of a request that runs no
// operation (refused, malformed, logs), or the operation it asks for.
std::variant<Reply, Operation> plan_request(const HubRequest& request,
                                            const DispatchContext& context);

// Runs the operation on the blocking pool and resumes on the caller's executor. Never throws for
// a failed operation: a task that ends without a reply becomes its error reply.
boost::asio::awaitable<Reply> run_operation(Operation operation, const DispatchContext& context);

}  // namespace helper::hub
