/*
 * Turns an operation into a reply by way of BlockingWork and brings that reply back to the
 * caller's executor. The coroutine entry resumes its awaiter with it, and the callback entry calls
 * `done`. Both keep a copy of the operation, because the outcome alone does not tell which
 * endpoint's form a failure or refusal must take, and both build the reply before posting it.
 */
#include "service/hub/api/dispatch.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

namespace helper::hub {
namespace {

namespace asio = boost::asio;

// The reply that stands in for a task that ended without one.
Reply task_failed_reply(const Operation& operation, const std::string& failure) {
    // A failed ping takes the endpoint's plain-text form with status 409, while starts and stops
    // answer with a JSON error and 500.
    if (std::holds_alternative<PingParams>(operation)) {
        return ping_response(fail("Helper ping task failed: " + failure));
    }
    if (std::holds_alternative<StartParams>(operation)) {
        return error_response("internalError", "Core start task failed: " + failure, 500);
    }
    return error_response("internalError", "Core stop task failed: " + failure, 500);
}

Reply not_run_reply(const Operation& operation, NotRun why) {
    // A withdrawn operation shares the stopping reply; only busy has its own.
    Reply reply = why == NotRun::busy ? busy_reply() : stopping_reply();
    // Every reply of the ping endpoint names the protocol.
    if (std::holds_alternative<PingParams>(operation)) return with_protocol_header(std::move(reply));
    return reply;
}

// Completes on the executor of the caller's handler, once the pool has an outcome. No outstanding
// work is counted for it: a loop that is stopped and torn down must not wait for the pool.
template <class Token>
auto async_run(Operation operation, const DispatchContext& context, Token&& token) {
    return asio::async_initiate<Token, void(Reply)>(
        [](auto handler, Operation operation, BlockingWork* work) {
            auto executor = asio::get_associated_executor(handler);
            // The handler may be movable only, so the two nested lambdas pass a pointer to it
            // along instead of the handler itself.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            // Copied before the move below empties the operation's strings.
            const Operation kind = operation;
            work->submit(std::move(operation),
                         [executor, shared, kind](OperationOutcome outcome) mutable {
                             // The reply is made on the thread that completes the operation; only
                             // the handler's call moves to the executor.
                             asio::post(executor, [shared, reply = reply_for(kind, std::move(outcome))]() mutable {
                                 std::move(*shared)(std::move(reply));
                             });
                         });
        },
        token, std::move(operation), context.work);
}

}  // namespace

Reply reply_for(const Operation& operation, OperationOutcome outcome) {
    if (auto* reply = std::get_if<Reply>(&outcome)) return std::move(*reply);
    if (auto* failure = std::get_if<TaskFailure>(&outcome)) {
        return task_failed_reply(operation, failure->text);
    }
    return not_run_reply(operation, std::get<NotRun>(outcome));
}

// The coroutine holds the context by reference, so the context must live at least until the
// operation has been submitted.
asio::awaitable<Reply> run_operation(Operation operation, const DispatchContext& context) {
    co_return co_await async_run(std::move(operation), context, asio::use_awaitable);
}

BlockingWork::Ticket submit_operation(Operation operation, const DispatchContext& context,
                                      asio::any_io_executor executor,
                                      std::move_only_function<void(Reply)> done) {
    const Operation kind = operation;
    auto shared = std::make_shared<std::move_only_function<void(Reply)>>(std::move(done));
    return context.work->submit(
        std::move(operation), [executor, shared, kind](OperationOutcome outcome) {
            // Posting means that `done` does not run inside submit, even when the operation is
            // refused at once on the submitting thread.
            asio::post(executor, [shared, reply = reply_for(kind, std::move(outcome))]() mutable {
                (*shared)(std::move(reply));
            });
        });
}

}  // namespace helper::hub
