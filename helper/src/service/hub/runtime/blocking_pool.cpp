#include "service/hub/runtime/blocking_pool.h"

#include <algorithm>
#include <utility>

namespace helper::hub {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_exit,
                           StartThread start_thread)
    : max_threads_(max_threads == 0 ? 1 : max_threads),
      idle_exit_(idle_exit),
      start_thread_(start_thread ? std::move(start_thread)
                                 : [](std::function<void()> run) { return std::thread(run); }) {
    // So that a thread once started always finds its place.
    threads_.reserve(max_threads_);
}

BlockingPool::~BlockingPool() { join(); }

bool BlockingPool::post(std::move_only_function<void()> work) {
    std::unique_lock lock(mutex_);
    if (joining_) return false;
    join_finished(lock);
    try {
        queue_.push_back(std::move(work));
    } catch (const std::exception&) {
        return false;
    }
    // Waiting threads count only until they wake: two posts before a waiting thread has woken
    // need two threads.
    if (queue_.size() > waiting_ && threads_.size() < max_threads_) {
        try {
            threads_.push_back(start_thread_([this] { run(); }));
        } catch (const std::exception&) {
            // A thread that runs takes the work in its turn. With none, nothing would ever take
            // it: it goes, and the caller learns that it will not run.
            if (threads_.empty()) {
                auto unposted = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();  // what it holds goes without the pool's lock
                return false;
            }
        }
    }
    if (waiting_ > 0) work_arrived_.notify_one();
    return true;
}

void BlockingPool::join() {
    std::vector<std::thread> threads;
    {
        std::unique_lock lock(mutex_);
        joining_ = true;
        work_arrived_.notify_all();
        // Threads that ended by themselves are joined here; the others once their queue is empty.
        threads = std::move(threads_);
        threads_.clear();
        finished_.clear();
    }
    for (auto& thread : threads) {
        if (thread.joinable()) thread.join();
    }
}

std::size_t BlockingPool::thread_count() {
    std::unique_lock lock(mutex_);
    join_finished(lock);
    return threads_.size();
}

void BlockingPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                work();
            } catch (...) {
                // Work that throws ends alone, never the thread and with it the process.
            }
            work = nullptr;  // what it holds goes before the thread waits again
            lock.lock();
            continue;
        }
        if (joining_) return;
        ++waiting_;
        const bool woken = work_arrived_.wait_for(
            lock, idle_exit_, [this] { return !queue_.empty() || joining_; });
        --waiting_;
        if (!woken) {
            // Idle long enough: this thread ends, and the next post or the join reaps it.
            finished_.push_back(std::this_thread::get_id());
            return;
        }
    }
}

// Joins the threads that ended by themselves, one at a time and without the lock while it waits
// (they hold none of it). Called with the lock held; returns with it held and no thread left that
// ended, so every thread then listed takes work.
void BlockingPool::join_finished(std::unique_lock<std::mutex>& lock) {
    while (!finished_.empty()) {
        const auto id = finished_.back();
        finished_.pop_back();
        const auto it = std::find_if(threads_.begin(), threads_.end(),
                                     [id](const std::thread& t) { return t.get_id() == id; });
        if (it == threads_.end()) continue;
        std::thread ended = std::move(*it);
        threads_.erase(it);
        lock.unlock();
        ended.join();
        lock.lock();
    }
}

}  // namespace helper::hub
