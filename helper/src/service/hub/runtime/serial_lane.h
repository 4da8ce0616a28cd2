#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "service/hub/runtime/blocking_pool.h"

namespace helper::hub {

// Work that runs one job at a time on the blocking pool, in the order it was posted: however
// much is queued, it holds at most one pool thread. Queued work keeps the lane alive.
class SerialLane : public std::enable_shared_from_this<SerialLane> {
public:
    static std::shared_ptr<SerialLane> create(BlockingPool& pool);

    void post(std::move_only_function<void()> work);

private:
    explicit SerialLane(BlockingPool& pool) : pool_(pool) {}
    void run();

    BlockingPool& pool_;
    std::mutex mutex_;
    std::deque<std::move_only_function<void()>> queue_;
    bool running_ = false;
};

}  // namespace helper::hub
