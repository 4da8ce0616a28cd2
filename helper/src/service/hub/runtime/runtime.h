#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <exception>
#include <future>
#include <optional>
#include <utility>

#include "service/hub/runtime/blocking_pool.h"

namespace helper::hub {

// The asynchronous runtime: a multi-threaded event loop with one worker per logical processor
// (socket I/O and timers), the thread that waits on it among them, and a separate pool of threads
// for blocking work.
class AsyncRuntime {
public:
    // The hub's blocking work never needs more: four pings at once, the Core's lane and the
    // callers' check.
    static constexpr unsigned default_blocking_count = 6;

    explicit AsyncRuntime(unsigned worker_threads = default_worker_count(),
                          unsigned blocking_threads = default_blocking_count);
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;
    ~AsyncRuntime();

    boost::asio::io_context& io() { return io_; }
    BlockingPool& blocking() { return blocking_; }

    // Runs `task` on the workers until its result is known: the calling thread is one of them
    // (an idle worker costs as much as a running one, so none waits apart). Once the task has
    // ended, by value or by exception, the event loop stops, whatever it still holds (open
    // connections, a pending wait), and every worker has left when this returns. What is still
    // queued then runs at the next `block_on`, or is destroyed with the runtime.
    template <class T>
    T block_on(boost::asio::awaitable<T> task) {
        std::promise<T> promise;
        auto result = promise.get_future();
        boost::asio::co_spawn(io_, std::move(task), [this, &promise](auto&&... outcome) {
            settle(promise, std::forward<decltype(outcome)>(outcome)...);
            io_.stop();
        });
        serve_until_stopped();
        return result.get();
    }

    // Waits for the blocking pool: from here on no handler runs, and what is still queued is
    // destroyed with the runtime. Work that something still holds (a wait nobody will complete)
    // must be let go before the runtime is destroyed, since the event loop's teardown waits for it.
    void stop_and_join();

    static unsigned default_worker_count();

private:
    template <class T>
    static void settle(std::promise<T>& promise, std::exception_ptr failure, T value = {}) {
        if (failure) {
            promise.set_exception(failure);
        } else {
            promise.set_value(std::move(value));
        }
    }
    static void settle(std::promise<void>& promise, std::exception_ptr failure) {
        if (failure) {
            promise.set_exception(failure);
        } else {
            promise.set_value();
        }
    }

    void serve_until_stopped();
    void run_worker();

    const unsigned worker_count_;
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    BlockingPool blocking_;
};

}  // namespace helper::hub
