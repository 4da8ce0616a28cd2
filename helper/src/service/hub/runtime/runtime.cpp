#include "service/hub/runtime/runtime.h"

#include <thread>
#include <vector>

namespace helper::hub {

unsigned AsyncRuntime::default_worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

AsyncRuntime::AsyncRuntime(unsigned worker_threads, unsigned blocking_threads)
    : worker_count_(worker_threads == 0 ? 1 : worker_threads),
      io_(static_cast<int>(worker_count_)),
      blocking_(blocking_threads) {
    guard_.emplace(io_.get_executor());
}

AsyncRuntime::~AsyncRuntime() { stop_and_join(); }

// The other workers start only once the task is queued, so none of them delays it; they all
// leave when the loop stops.
void AsyncRuntime::serve_until_stopped() {
    std::vector<std::thread> others;
    others.reserve(worker_count_ - 1);
    try {
        for (unsigned i = 1; i < worker_count_; ++i) others.emplace_back([this] { run_worker(); });
    } catch (...) {
        // Fewer threads than processors still serve; the calling thread is always one.
    }
    run_worker();
    for (auto& worker : others) worker.join();
    io_.restart();
}

// Every handler guards its own work, closing its connection on an exception. Should one slip
// through anyway, it ends that handler only: the thread goes on serving, instead of ending the
// process with the Core still running.
void AsyncRuntime::run_worker() {
    for (;;) {
        try {
            io_.run();
            return;
        } catch (...) {
        }
    }
}

void AsyncRuntime::stop_and_join() {
    io_.stop();
    guard_.reset();
    blocking_.join();
}

}  // namespace helper::hub
