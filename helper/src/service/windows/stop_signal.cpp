/*
 * Carries a one-shot stop request from any thread to coroutines waiting on their own executors.
 * Both sides meet in one StopState, which the receiver owns and the sender only observes. A wait
 * parks a callback in the state's list; a set or the sender's end takes the whole list under the
 * mutex and runs it after unlocking, and each callback posts its coroutine's completion.
 */
#include "service/windows/stop_signal.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace helper::service {

struct StopState {
    std::shared_mutex mutex;
    bool requested = false;                      // guarded by mutex
    bool sender_alive = true;                    // guarded by mutex
    std::vector<std::function<void()>> waiters;  // guarded by mutex; each posts one completion
    std::atomic<std::uint64_t> version{0};

    // Call with the mutex held, because two of the fields read here are guarded by it.
    bool woken_since(std::uint64_t seen) const {
        return requested || !sender_alive || version.load() != seen;
    }
};

namespace {

// Runs the waiters outside the lock: each only posts to its own executor, so this is quick.
void wake(std::vector<std::function<void()>> waiters) {
    for (auto& waiter : waiters) waiter();
}

}  // namespace

StopSignal StopSignal::create() {
    auto state = std::make_shared<StopState>();
    // The sender's constructor takes a weak pointer, so once the receiving side lets go, the
    // sender's lock fails and its calls do nothing.
    return StopSignal{StopSender(state), StopReceiver(state)};
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
    // Without this check a self-move would hang up and lose its own state.
    if (this != &other) {
        // Waiters of the state being replaced are woken first, as no sender would be left to do
        // it.
        hang_up();
        state_ = std::move(other.state_);
    }
    return *this;
}

StopSender::~StopSender() { hang_up(); }

void StopSender::set() {
    const auto state = state_.lock();
    if (!state) return;
    std::vector<std::function<void()>> waiters;
    {
        std::unique_lock lock(state->mutex);
        state->requested = true;
        state->version.fetch_add(1);
        // Taking the list under the lock means each waiter runs once: a second set finds it empty.
        waiters.swap(state->waiters);
    }
    wake(std::move(waiters));
}

void StopSender::abandon_waits() {
    const auto state = state_.lock();
    if (!state) return;
    std::vector<std::function<void()>> abandoned;
    {
        std::unique_lock lock(state->mutex);
        abandoned.swap(state->waiters);
    }
    // Destroyed here, outside the lock: a coroutine's destruction may release the state itself.
}

void StopSender::hang_up() {
    const auto state = state_.lock();
    state_.reset();
    if (!state) return;
    std::vector<std::function<void()>> waiters;
    {
        std::unique_lock lock(state->mutex);
        // Leaves `requested` false, so after a wait ends is_set still tells a real stop from a
        // vanished sender.
        state->sender_alive = false;
        waiters.swap(state->waiters);
    }
    wake(std::move(waiters));
}

bool StopReceiver::is_set() const {
    std::shared_lock lock(state_->mutex);
    return state_->requested;
}

boost::asio::awaitable<void> StopReceiver::wait() {
    // A stop already requested completes without suspending. A sender already gone is caught
    // later, by woken_since.
    if (is_set()) co_return;
    const std::uint64_t seen = state_->version.load();
    auto initiate = [state = state_, seen](auto handler) {
        // Counted as outstanding work, like any pending operation, so the loop keeps running.
        auto executor = boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                            boost::asio::execution::outstanding_work.tracked);
        // std::function needs a copyable callable, while the handler may be move-only, so it is
        // held through a shared pointer.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> waiter = [executor, shared] {
            boost::asio::post(executor, [shared] { (*shared)(); });
        };
        {
            // Checking and parking under one lock closes the race with set: either set ran first
            // and the check sees it, or it runs later and finds this waiter in the list.
            std::unique_lock lock(state->mutex);
            if (!state->woken_since(seen)) {
                state->waiters.push_back(std::move(waiter));
                return;
            }
        }
        // Already woken, so it completes at once, still through a post and with the lock released.
        waiter();
    };
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        std::move(initiate), boost::asio::use_awaitable);
}

}  // namespace helper::service
