/*
 * Turns a hub operation into a Reply by running its blocking handler away from the caller's
 * executor. run_operation finds which parameter type the variant holds, and that type then
 * selects, at compile time, the executor, the handler and the wording of a failure. An exception
 * from the handler comes back from run_blocking as text in a std::expected, so the awaiting
 * coroutine gets a Reply in that case too. The context and the operations it points to are not
 * copied and must outlive the awaited call.
 */
#include "service/hub/dispatch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace helper::hub {
namespace {

namespace asio = boost::asio;

std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// The parameters are taken by value so that they live in this coroutine's frame while it runs on
// the other executor; the handler is only pointed to.
template <class Params>
asio::awaitable<Reply> call(const std::function<Reply(const Params&)>* operation, Params params) {
    co_return (*operation)(params);
}

// Runs `operation` on `where` (the pool or the Core lane); the caller resumes on its own executor.
// Returns the failure text when the task ended without a reply.
template <class Params>
asio::awaitable<std::expected<Reply, std::string>> run_blocking(
    asio::any_io_executor where, const std::function<Reply(const Params&)>& operation,
    Params params) {
    std::exception_ptr failure;
    try {
        // With use_awaitable, an exception that leaves call() is rethrown at this co_await, so the
        // catch below sees the handler's failures.
        co_return co_await asio::co_spawn(where, call(&operation, std::move(params)),
                                          asio::use_awaitable);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return std::unexpected(failure_text(failure));
}

template <class Params>
const std::function<Reply(const Params&)>& operation_for(const HubOperations& operations) {
    if constexpr (std::is_same_v<Params, PingParams>) {
        return operations.ping;
    } else if constexpr (std::is_same_v<Params, StartParams>) {
        return operations.start;
    } else {
        return operations.stop;
    }
}

// The reply that stands in for a task that ended without one.
template <class Params>
Reply task_failed_reply(const std::string& failure) {
    if constexpr (std::is_same_v<Params, PingParams>) {
        // A failed ping keeps the form of a ping reply, while start and stop answer with a 500
        // error.
        return ping_response(fail("Helper ping task failed: " + failure));
    } else if constexpr (std::is_same_v<Params, StartParams>) {
        return error_response("internalError", "Core start task failed: " + failure, 500);
    } else {
        return error_response("internalError", "Core stop task failed: " + failure, 500);
    }
}

// The ping takes no lock and runs beside anything; start and stop take their turn on the lane.
template <class Params>
asio::any_io_executor executor_for(const DispatchContext& context) {
    if constexpr (std::is_same_v<Params, PingParams>) {
        return context.blocking_pool->get_executor();
    } else {
        return context.core_lane;
    }
}

template <class Params>
asio::awaitable<Reply> run(Params params, const DispatchContext& context) {
    auto reply =
        co_await run_blocking(executor_for<Params>(context),
                              operation_for<Params>(*context.operations), std::move(params));
    if (reply) co_return std::move(*reply);
    co_return task_failed_reply<Params>(reply.error());
}

}  // namespace

asio::any_io_executor make_core_lane(asio::thread_pool& pool) {
    // Each call makes an independent strand, and two strands on one pool do not wait for each
    // other, so start and stop must share one result.
    return asio::make_strand(pool.get_executor());
}

asio::awaitable<Reply> run_operation(Operation operation, const DispatchContext& context) {
    if (auto* ping = std::get_if<PingParams>(&operation)) {
        co_return co_await run(std::move(*ping), context);
    }
    if (auto* start = std::get_if<StartParams>(&operation)) {
        co_return co_await run(std::move(*start), context);
    }
    // A further alternative in Operation would need its own branch above: std::get throws for
    // anything but StopParams, outside the catch in run_blocking.
    co_return co_await run(std::get<StopParams>(std::move(operation)), context);
}

}  // namespace helper::hub
