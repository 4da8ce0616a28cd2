#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <variant>

#include "service/hub/api/operations.h"
#include "service/hub/api/request_plan.h"
#include "service/hub/runtime/blocking_pool.h"

namespace helper::hub {

// Why an operation never ran.
enum class NotRun {
    busy,       // the bound on running pings, or on waiting starts and stops, was reached
    stopping,   // the service's stop had begun
    withdrawn,  // its client went away while it waited
};

// An operation's task ended without a reply; the text says why.
struct TaskFailure {
    std::string text;
};

using OperationOutcome = std::variant<Reply, TaskFailure, NotRun>;

// The Core operations on the blocking pool, within bounds. Pings run side by side, a few at a
// time; more are refused rather than queued, since each may hash the whole Core. Starts and stops
// wait for the managed Core's lock anyway, so they run one at a time in a short queue of their
// own, and hold one pool thread between them. Once closed (the stop has begun) nothing new runs
// and what still waits is answered as stopping; only the shutdown release may follow.
class BlockingWork {
public:
    // Called exactly once per submitted operation, on a pool thread or, for a refusal, on the
    // submitting thread. It must not throw.
    using Completion = std::move_only_function<void(OperationOutcome)>;
    using Ticket = std::uint64_t;  // names a submitted start or stop, so it can be withdrawn

    struct Limits {
        std::size_t max_running_pings = 4;
        std::size_t max_waiting_core_operations = 4;
    };

    BlockingWork(const HubOperations& operations, BlockingPool& pool, Limits limits);
    BlockingWork(const BlockingWork&) = delete;
    BlockingWork& operator=(const BlockingWork&) = delete;

    Ticket submit(Operation operation, Completion done);

    // A start or stop that has not begun never will: it completes as withdrawn. Once it has begun
    // it runs to its end, as the managed Core's consistency needs.
    void withdraw(Ticket ticket);

    // The stop has begun: later submissions and everything still waiting complete as stopping.
    void close();

    // After the close: runs `release` once the start or stop in progress (if any) has ended,
    // then calls `done`. Nothing else runs on the Core's lane afterwards.
    void release(std::move_only_function<void()> release, std::move_only_function<void()> done);

private:
    struct CoreJob {
        Ticket ticket = 0;
        Operation operation;  // unused for the release
        Completion done;
        std::move_only_function<void()> release;  // set for the shutdown release only
        std::move_only_function<void()> released;
    };

    void run_ping(PingParams params, Completion done);
    void start_core_lane();
    void run_core_lane();
    static void run_release(CoreJob& job);
    OperationOutcome run_core_operation(const Operation& operation);

    const HubOperations& operations_;
    BlockingPool& pool_;
    Limits limits_;
    std::mutex mutex_;
    std::size_t running_pings_ = 0;
    std::deque<CoreJob> waiting_;
    bool lane_running_ = false;
    bool closed_ = false;
    Ticket next_ticket_ = 0;
};

}  // namespace helper::hub
