#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace helper::service {

struct StopState;

// The sending side of the one-shot stop request: owned by the control handler's state. Its
// destruction also wakes the waiters, since nobody can ask for a stop any more.
class StopSender {
public:
    StopSender() = default;
    explicit StopSender(std::weak_ptr<StopState> state) : state_(std::move(state)) {}
    StopSender(const StopSender&) = delete;
    StopSender& operator=(const StopSender&) = delete;
    StopSender(StopSender&&) noexcept = default;
    StopSender& operator=(StopSender&& other) noexcept;
    ~StopSender();

    // Requests the stop. Never blocks for long; does nothing once the receiving side is gone.
    void set();

    // Drops every wait still pending, without completing it. A wait holds its coroutine, and the
    // coroutine holds the receiving side: once nobody will run that coroutine to its end (the hub
    // failed), only this breaks the cycle and lets go of the event loop's work.
    void abandon_waits();

private:
    void hang_up();

    std::weak_ptr<StopState> state_;
};

// The receiving side: owned by whoever waits for the stop.
class StopReceiver {
public:
    explicit StopReceiver(std::shared_ptr<StopState> state) : state_(std::move(state)) {}

    bool is_set() const;

    // Completes on the caller's executor once the stop is requested (also when it was requested
    // before the wait began) or the sending side is gone.
    boost::asio::awaitable<void> wait();

    // Lets go of the request: later `set` calls do nothing.
    void release() { state_.reset(); }

private:
    std::shared_ptr<StopState> state_;
};

struct StopSignal {
    StopSender sender;
    StopReceiver receiver;

    static StopSignal create();
};

}  // namespace helper::service
