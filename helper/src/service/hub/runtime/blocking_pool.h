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
    // How a thread is started: std::thread, or a test's stand-in that fails.
    using StartThread = std::function<std::thread(std::function<void()>)>;

    explicit BlockingPool(std::size_t max_threads,
                          std::chrono::milliseconds idle_exit = std::chrono::seconds(10),
                          StartThread start_thread = {});
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // Queues `work`; a thread takes it as soon as one is free. False when nothing will: after
    // `join`, or when no thread runs and none could be started (the system is out of memory or
    // threads). Then `work` is not kept, and whoever posted it must not count on it having run:
    // a later post starts a thread again.
    [[nodiscard]] bool post(std::move_only_function<void()> work);

    // Runs what is queued to its end, then ends every thread. Any thread but the pool's own.
    void join();

    std::size_t thread_count();

private:
    void run();
    void join_finished(std::unique_lock<std::mutex>& lock);

    const std::size_t max_threads_;
    const std::chrono::milliseconds idle_exit_;
    const StartThread start_thread_;
    std::mutex mutex_;
    std::condition_variable work_arrived_;
    std::deque<std::move_only_function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::vector<std::thread::id> finished_;  // ended by themselves, not yet joined
    std::size_t waiting_ = 0;  // threads waiting for work
    bool joining_ = false;
};

}  // namespace helper::hub
