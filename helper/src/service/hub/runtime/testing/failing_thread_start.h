#pragma once

// Thread starts for a BlockingPool that fail as the system's do when its commit limit is reached,
// so that a test can show what a pool without a thread leaves behind.

#include <atomic>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "service/hub/runtime/blocking_pool.h"

namespace helper::hub::testing {

// Fails the starts whose numbers (the first is 0) are in `failing`, and starts the others.
inline BlockingPool::StartThread failing_thread_starts(std::set<int> failing) {
    auto next = std::make_shared<std::atomic<int>>(0);
    return [next, failing = std::move(failing)](std::function<void()> run) {
        if (failing.contains(next->fetch_add(1))) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start");
        }
        return std::thread(std::move(run));
    };
}

}  // namespace helper::hub::testing
