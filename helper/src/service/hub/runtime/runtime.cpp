#include "service/hub/runtime/runtime.h"

namespace helper::hub {

unsigned AsyncRuntime::default_worker_count() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

AsyncRuntime::AsyncRuntime(unsigned worker_threads, unsigned blocking_threads)
    : io_(static_cast<int>(worker_threads)), blocking_(blocking_threads) {
    guard_.emplace(io_.get_executor());
    workers_.reserve(worker_threads);
    try {
        for (unsigned i = 0; i < worker_threads; ++i) {
            workers_.emplace_back([this] { run_worker(); });
        }
    } catch (...) {
        // A half-built runtime must not leave running threads behind: their std::thread owners
        // would end the process. The failure reaches the caller as an error instead.
        join_all();
        throw;
    }
}

AsyncRuntime::~AsyncRuntime() { join_all(); }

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
    join_all();
}

void AsyncRuntime::join_all() {
    guard_.reset();
    blocking_.join();
    for (auto& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
}

}  // namespace helper::hub
