#include "service/hub/api/blocking_work.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace helper::hub {
namespace {

std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// An operation that throws ends without a reply; its failure text stands in for one.
template <class Run>
OperationOutcome guarded(Run&& run) {
    try {
        return run();
    } catch (...) {
        return TaskFailure{failure_text(std::current_exception())};
    }
}

}  // namespace

BlockingWork::BlockingWork(const HubOperations& operations, BlockingPool& pool, Limits limits)
    : operations_(operations), pool_(pool), limits_(limits) {}

BlockingWork::Ticket BlockingWork::submit(Operation operation, Completion done) {
    std::unique_lock lock(mutex_);
    const Ticket ticket = ++next_ticket_;
    std::optional<NotRun> refused;
    if (closed_) {
        refused = NotRun::stopping;
    } else if (auto* ping = std::get_if<PingParams>(&operation)) {
        if (running_pings_ >= limits_.max_running_pings) {
            refused = NotRun::busy;
        } else {
            ++running_pings_;
            lock.unlock();
            run_ping(std::move(*ping), std::move(done));
            return ticket;
        }
    } else if (waiting_.size() >= limits_.max_waiting_core_operations) {
        refused = NotRun::busy;
    } else {
        waiting_.push_back(CoreJob{ticket, std::move(operation), std::move(done), {}, {}});
        const bool start_lane = !std::exchange(lane_running_, true);
        lock.unlock();
        if (start_lane) start_core_lane();
        return ticket;
    }
    lock.unlock();
    done(*refused);
    return ticket;
}

// A lane that cannot get a thread must not stay marked as running, or nothing would ever start it
// again: what waits for it is answered busy, as when its queue is full, and the next submission
// tries again. The release cannot be answered so: it runs here, as nothing else runs on the lane.
void BlockingWork::start_core_lane() {
    if (pool_.post([this] { run_core_lane(); })) return;
    std::deque<CoreJob> unstarted;
    {
        const std::lock_guard lock(mutex_);
        lane_running_ = false;
        unstarted.swap(waiting_);
    }
    for (auto& job : unstarted) {
        if (job.release) {
            run_release(job);  // the last job: nothing is submitted after the close
        } else {
            job.done(NotRun::busy);
        }
    }
}

void BlockingWork::withdraw(Ticket ticket) {
    Completion done;
    {
        const std::lock_guard lock(mutex_);
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (it->ticket == ticket && it->done) {
                done = std::move(it->done);
                waiting_.erase(it);
                break;
            }
        }
    }
    if (done) done(NotRun::withdrawn);
}

void BlockingWork::close() {
    std::vector<Completion> refused;
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& job : waiting_) refused.push_back(std::move(job.done));
        waiting_.clear();
    }
    for (auto& done : refused) done(NotRun::stopping);
}

void BlockingWork::release(std::move_only_function<void()> release,
                           std::move_only_function<void()> done) {
    bool start_lane = false;
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(CoreJob{0, PingParams{}, {}, std::move(release), std::move(done)});
        start_lane = !std::exchange(lane_running_, true);
    }
    if (start_lane) start_core_lane();
}

void BlockingWork::run_ping(PingParams params, Completion done) {
    // The completion stays here until a thread has the ping, so that it can answer otherwise.
    std::shared_ptr<Completion> shared;
    try {
        shared = std::make_shared<Completion>(std::move(done));
        const bool posted = pool_.post([this, params = std::move(params), shared] {
            auto outcome = guarded([&]() -> OperationOutcome { return operations_.ping(params); });
            {
                const std::lock_guard lock(mutex_);
                --running_pings_;
            }
            (*shared)(std::move(outcome));
        });
        if (posted) return;
    } catch (const std::exception&) {
        // Out of memory before a thread had it: answered busy all the same.
    }
    {
        const std::lock_guard lock(mutex_);
        --running_pings_;
    }
    (shared ? *shared : done)(NotRun::busy);
}

// One pool thread works through the queue, so starts and stops never hold more than one.
void BlockingWork::run_core_lane() {
    for (;;) {
        CoreJob job;
        {
            const std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                lane_running_ = false;
                return;
            }
            job = std::move(waiting_.front());
            waiting_.pop_front();
            // The release is the last job, and its completion may end this object's life: the
            // lane lets go of it first.
            if (job.release) lane_running_ = false;
        }
        if (job.release) {
            run_release(job);
            return;
        }
        job.done(run_core_operation(job.operation));
    }
}

void BlockingWork::run_release(CoreJob& job) {
    try {
        job.release();
    } catch (...) {
        // The release logs its own failures; nothing more can be done here.
    }
    job.released();
}

OperationOutcome BlockingWork::run_core_operation(const Operation& operation) {
    return guarded([&]() -> OperationOutcome {
        if (const auto* start = std::get_if<StartParams>(&operation)) {
            return operations_.start(*start);
        }
        return operations_.stop(std::get<StopParams>(operation));
    });
}

}  // namespace helper::hub
