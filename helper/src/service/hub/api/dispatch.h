#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>

#include "service/hub/api/blocking_work.h"
#include "service/hub/api/reply.h"
#include "service/hub/api/request_plan.h"

namespace helper::hub {

struct DispatchContext {
    BlockingWork* work = nullptr;
    std::uint16_t port = 0;  // the listener's, for the accepted authorities
};

// The reply for what became of `operation`: its own reply, the stand-in for a task that ended
// without one, or 503 for one that never ran. None of them is logged.
Reply reply_for(const Operation& operation, OperationOutcome outcome);

// Runs the operation on the blocking pool and resumes on the caller's executor with its reply.
// Never throws for a failed or refused operation.
boost::asio::awaitable<Reply> run_operation(Operation operation, const DispatchContext& context);

// Hands the operation to the blocking pool; `done` gets its reply on `executor`. The ticket lets
// the caller withdraw it while it waits (a reset HTTP/2 stream).
BlockingWork::Ticket submit_operation(Operation operation, const DispatchContext& context,
                                      boost::asio::any_io_executor executor,
                                      std::move_only_function<void(Reply)> done);

}  // namespace helper::hub
