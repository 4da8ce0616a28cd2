#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace helper::hub {

// The one timer of a connection, armed at the connection's real deadline. A deadline that moves
// earlier (a request head or a body begins) moves the timer with it; one that moves later leaves
// the timer alone, and a timer that fires before the deadline re-arms itself for the rest. So a
// busy connection makes no timer call per request, and an idle one wakes only when a deadline it
// once had is due. Timer calls are costly system calls on Windows, and every wake-up costs an
// idle service context switches.
//
// Used on the connection's serial executor only.
class DeadlineWatch {
public:
    using Clock = boost::asio::steady_timer::clock_type;

    explicit DeadlineWatch(const boost::asio::any_io_executor& executor);

    // `on_expiry` runs on the executor once the deadline has passed, as long as `owner` (the
    // connection that holds this watch) is alive; the pending wait does not keep it alive.
    void start(std::weak_ptr<void> owner, std::function<void()> on_expiry);

    void expires_at(Clock::time_point deadline);
    void expires_after(Clock::duration limit) { expires_at(Clock::now() + limit); }
    void expires_never() { deadline_ = Clock::time_point::max(); }

    // No expiry after this; the pending wait ends.
    void stop();

private:
    void arm(Clock::time_point at);
    void fired(std::uint64_t generation);

    boost::asio::steady_timer timer_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point armed_ = Clock::time_point::max();  // max: no wait pending
    std::uint64_t generation_ = 0;  // tells a superseded wait from the current one
    std::weak_ptr<void> owner_;
    std::function<void()> on_expiry_;
    bool stopped_ = false;
};

}  // namespace helper::hub
