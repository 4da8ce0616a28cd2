#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>

#include "service/hub/operations.h"
#include "service/hub/reply.h"
#include "service/hub/request_plan.h"

namespace helper::hub {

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

// Runs the operation on the blocking pool and resumes on the caller's executor. Never throws for
// a failed operation: a task that ends without a reply becomes its error reply.
boost::asio::awaitable<Reply> run_operation(Operation operation, const DispatchContext& context);

}  // namespace helper::hub
