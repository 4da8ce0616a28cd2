/*
 * Chains jobs through a single pool task: the post that finds the lane idle hands `run` to the
 * pool, and `run` drains the queue until it is empty.
 */
#include "service/hub/runtime/serial_lane.h"

#include <utility>

namespace helper::hub {

std::shared_ptr<SerialLane> SerialLane::create(BlockingPool& pool) {
    return std::shared_ptr<SerialLane>(new SerialLane(pool));
}

void SerialLane::post(std::move_only_function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (std::exchange(running_, true)) return;
    }
    pool_.post([self = shared_from_this()] { self->run(); });
}

void SerialLane::run() {
    for (;;) {
        std::move_only_function<void()> work;
        {
            const std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                // Cleared under the lock that saw the queue empty; otherwise a post in between
                // would leave its job without a runner.
                running_ = false;
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (...) {
            // A job that throws ends alone; the lane goes on with the next.
        }
    }
}

}  // namespace helper::hub
