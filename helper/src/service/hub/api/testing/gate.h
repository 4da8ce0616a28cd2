#pragma once

// A one-way gate that holds fake operations back until the test lets them go.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace helper::hub::testing {

using namespace std::chrono_literals;

// Blocking operations wait here until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, timeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

}  // namespace helper::hub::testing
