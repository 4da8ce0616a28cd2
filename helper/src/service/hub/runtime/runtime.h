#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace helper::hub {

// The asynchronous runtime: a multi-threaded event loop with one worker thread per logical
// processor (socket I/O and timers), and a separate pool of threads for blocking work.
class AsyncRuntime {
public:
    // The hub's blocking work never needs more: four pings at once, the Core's lane and the
    // callers' check.
    static constexpr unsigned default_blocking_count = 6;

    explicit AsyncRuntime(unsigned worker_threads = default_worker_count(),
                          unsigned blocking_threads = default_blocking_count);
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;
    // Tears the runtime down: the workers end once their work is done.
    ~AsyncRuntime();

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool& blocking() { return blocking_; }

    // Runs `task` on the workers and blocks the calling thread until its result is known. A task
    // that ends by exception may leave work behind that nobody will finish (open connections, a
    // pending wait): the event loop is then stopped, so that the teardown does not wait for it.
    template <class T>
    T block_on(boost::asio::awaitable<T> task) {
        auto result = boost::asio::co_spawn(io_, std::move(task), boost::asio::use_future);
        try {
            return result.get();
        } catch (...) {
            io_.stop();
            throw;
        }
    }

    // Stops the event loop and waits for every thread, the blocking pool's too: from here on no
    // handler runs, and what is still queued is destroyed with the runtime. Work that something
    // still holds (a wait nobody will complete) must be let go before the runtime is destroyed,
    // since the event loop's teardown waits for it.
    void stop_and_join();

    static unsigned default_worker_count();

private:
    void run_worker();
    void join_all();

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    boost::asio::thread_pool blocking_;
    std::vector<std::thread> workers_;
};

}  // namespace helper::hub
