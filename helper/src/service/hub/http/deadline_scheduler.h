#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace helper::hub {

// The one timer behind every connection's deadlines. On Windows the event loop sleeps until the
// earliest timer it has ever been given since it last woke: a timer that is cancelled or moved
// later still wakes it at its old time, unless the timer replacing it is the earliest of all. A
// single timer is always the earliest, so moving it moves the wake-up too, and an idle service
// sleeps until a deadline is really due.
//
// Moving the timer costs system calls, so a deadline that moves later by less than `slack`
// leaves it where it is: the timer then fires up to `slack` early and is set again for the rest.
// With nothing to watch it is parked (see `parking`).
class DeadlineScheduler : public std::enable_shared_from_this<DeadlineScheduler> {
public:
    using Clock = boost::asio::steady_timer::clock_type;
    using Key = std::uint64_t;

    static constexpr std::chrono::milliseconds default_slack{1000};
    // Just inside the 5 minutes at which the event loop's own timer wakes it anyway: a parked
    // timer adds no wake-up of its own, and one parked any later would not move the wake-up.
    static constexpr std::chrono::seconds parking{299};

    static std::shared_ptr<DeadlineScheduler> create(const boost::asio::any_io_executor& executor,
                                                     Clock::duration slack = default_slack);

    // Watches `at`: once it has passed, `due` runs on the scheduler's executor (it should post
    // its work to where it belongs). Returns the key that moves or removes it.
    Key add(Clock::time_point at, std::function<void()> due);
    void move(Key key, Clock::time_point at);
    void remove(Key key);

    // How much later a deadline may move before it is worth telling the scheduler.
    Clock::duration slack() const { return slack_; }

    // Stops the timer for good, so that the event loop can end; deadlines added after are not
    // watched.
    void shut_down();

private:
    DeadlineScheduler(const boost::asio::any_io_executor& executor, Clock::duration slack);

    using Order = std::multimap<Clock::time_point, Key>;
    // A deadline: its work, and its place in the order, whose key is its time.
    struct Entry {
        std::function<void()> due;
        Order::iterator place;
    };

    void retune(std::unique_lock<std::mutex>& lock);
    void arm(Clock::time_point at);
    void fired(std::uint64_t generation);

    const Clock::duration slack_;
    std::mutex mutex_;
    boost::asio::steady_timer timer_;  // used under the mutex only
    std::map<Key, Entry> entries_;
    Order order_;
    Key next_key_ = 1;
    Clock::time_point armed_ = Clock::time_point::max();  // max: no wait pending
    std::uint64_t generation_ = 0;  // tells a superseded wait from the current one
    bool shut_down_ = false;
};

}  // namespace helper::hub
