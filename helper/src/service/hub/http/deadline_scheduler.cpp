/*
 * Runs callbacks at their deadlines from a single timer. Adding, moving and removing edit a
 * time-ordered index and its matching entries under the mutex, then retune decides whether the
 * timer must be set again. When the timer goes off, fired collects what has passed, retunes for
 * the rest and runs the callbacks after unlocking, so they may call the scheduler themselves.
 */
#include "service/hub/http/deadline_scheduler.h"

#include <vector>

namespace helper::hub {

std::shared_ptr<DeadlineScheduler> DeadlineScheduler::create(
    const boost::asio::any_io_executor& executor, Clock::duration slack) {
    // The object must be owned by a shared_ptr, since arm relies on weak_from_this; make_shared
    // cannot reach the private constructor.
    return std::shared_ptr<DeadlineScheduler>(new DeadlineScheduler(executor, slack));
}

DeadlineScheduler::DeadlineScheduler(const boost::asio::any_io_executor& executor,
                                     Clock::duration slack)
    : slack_(slack), timer_(executor) {}

DeadlineScheduler::Key DeadlineScheduler::add(Clock::time_point at, std::function<void()> due) {
    std::unique_lock lock(mutex_);
    const Key key = next_key_++;
    const auto position = order_.emplace(at, key);
    entries_.emplace(key, Entry{std::move(due), position});
    retune(lock);
    return key;
}

void DeadlineScheduler::move(Key key, Clock::time_point at) {
    std::unique_lock lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || it->second.place->first == at) return;
    order_.erase(it->second.place);
    it->second.place = order_.emplace(at, key);
    retune(lock);
}

void DeadlineScheduler::remove(Key key) {
    std::unique_lock lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return;
    order_.erase(it->second.place);
    entries_.erase(it);
    retune(lock);
}

void DeadlineScheduler::shut_down() {
    const std::lock_guard lock(mutex_);
    shut_down_ = true;
    // Cancelling cannot recall a completion that is already queued; the new generation makes fired
    // ignore it.
    ++generation_;
    armed_ = Clock::time_point::max();
    timer_.cancel();
}

// An earlier deadline moves the timer at once; a later one only when it is worth a move.
void DeadlineScheduler::retune(std::unique_lock<std::mutex>&) {
    if (shut_down_) return;
    const auto wanted = order_.empty() ? Clock::now() + parking : order_.begin()->first;
    // With a slack of 1000 ms and the timer at 10.0 s, a wanted time of 10.8 s leaves it alone,
    // while 11.5 s or 9.0 s sets it again.
    if (wanted < armed_ || wanted - armed_ > slack_) arm(wanted);
}

void DeadlineScheduler::arm(Clock::time_point at) {
    armed_ = at;
    const auto generation = ++generation_;
    timer_.expires_at(at);
    // The weak pointer lets the scheduler be destroyed while a wait is pending.
    timer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
        if (const auto self = weak.lock(); self && !ec) self->fired(generation);
    });
}

void DeadlineScheduler::fired(std::uint64_t generation) {
    std::vector<std::function<void()>> due;
    {
        std::unique_lock lock(mutex_);
        if (generation != generation_ || shut_down_) return;
        const auto now = Clock::now();
        while (!order_.empty() && order_.begin()->first <= now) {
            // The entry goes before its callback runs, so each deadline fires once and a later
            // move or remove with its key does nothing.
            const auto it = entries_.find(order_.begin()->second);
            order_.erase(order_.begin());
            due.push_back(std::move(it->second.due));
            entries_.erase(it);
        }
        // No wait is pending now, and max makes retune arm the timer again, also when it fired
        // early and nothing was due.
        armed_ = Clock::time_point::max();
        retune(lock);
    }
    for (auto& run : due) run();
}

}  // namespace helper::hub
