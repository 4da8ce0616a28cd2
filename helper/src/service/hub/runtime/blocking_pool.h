#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace helper::hub {

// Threads for blocking work, started only when work arrives and none is free, and ended after an
// idle while: an idle service holds no thread for work it is not doing, and costs no memory for
// their stacks. Work runs in the order it was posted.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads,
                          std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // Queues `work`; a thread takes it as soon as one is free. Work posted after `join` is dropped.
    void post(std::move_only_function<void()> work);

    // Runs what is queued to its end, then ends every thread. Any thread but the pool's own.
    void join();

    std::size_t thread_count();

private:
    void run();
    void join_finished(std::unique_lock<std::mutex>& lock);

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_exit_;
    std::mutex mutex_;
    std::condition_variable work_arrived_;
    std::deque<std::move_only_function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;  // ended by themselves, not yet joined
    std::size_t waiting_ = 0;  // threads waiting for work
    bool joining_ = false;
};

}  // namespace helper::hub
