#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "service/hub/http/deadline_scheduler.h"

namespace helper::hub {

// A connection's deadline, watched by the server's DeadlineScheduler: the one deadline that
// matters now (a request head, a body, a write, or the idle limit). Setting it is cheap: a
// deadline that moves later by less than the scheduler's slack (a busy connection's idle limit,
// request after request) is not even passed on; the entry then expires that much early and is
// set again for the rest.
//
// Used on the connection's serial executor only.
class DeadlineWatch {
public:
    using Clock = DeadlineScheduler::Clock;

    DeadlineWatch(boost::asio::any_io_executor executor,
                  std::shared_ptr<DeadlineScheduler> scheduler);
    DeadlineWatch(const DeadlineWatch&) = delete;
    DeadlineWatch& operator=(const DeadlineWatch&) = delete;
    ~DeadlineWatch();

    // `on_expiry` runs on the executor once the deadline has passed, as long as `owner` (the
    // connection that holds this watch) is alive; the pending wait does not keep it alive.
    void start(std::weak_ptr<void> owner, std::function<void()> on_expiry);

    void expires_at(Clock::time_point deadline);
    void expires_after(Clock::duration limit) { expires_at(Clock::now() + limit); }
    void expires_never() { expires_at(Clock::time_point::max()); }

    // No expiry after this.
    void stop();

private:
    void watch();
    void fired(std::uint64_t entry);

    boost::asio::any_io_executor executor_;
    std::shared_ptr<DeadlineScheduler> scheduler_;
    Clock::time_point deadline_ = Clock::time_point::max();
    std::optional<DeadlineScheduler::Key> key_;  // the scheduler's entry for `deadline_`
    Clock::time_point registered_ = Clock::time_point::max();  // the entry's time
    std::uint64_t entry_ = 0;  // tells the current entry's expiry from one superseded
    std::weak_ptr<void> owner_;
    std::function<void()> on_expiry_;
    bool stopped_ = false;
};

}  // namespace helper::hub
