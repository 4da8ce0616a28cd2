#include "service/hub/http/deadline_watch.h"

#include <utility>

namespace helper::hub {

DeadlineWatch::DeadlineWatch(const boost::asio::any_io_executor& executor) : timer_(executor) {}

void DeadlineWatch::start(std::weak_ptr<void> owner, std::function<void()> on_expiry) {
    owner_ = std::move(owner);
    on_expiry_ = std::move(on_expiry);
    if (deadline_ != Clock::time_point::max()) arm(deadline_);
}

void DeadlineWatch::expires_at(Clock::time_point deadline) {
    deadline_ = deadline;
    if (!stopped_ && on_expiry_ && deadline < armed_) arm(deadline);
}

void DeadlineWatch::stop() {
    stopped_ = true;
    armed_ = Clock::time_point::max();
    timer_.cancel();
}

void DeadlineWatch::arm(Clock::time_point at) {
    armed_ = at;
    const auto generation = ++generation_;
    timer_.expires_at(at);
    timer_.async_wait([this, owner = owner_, generation](const boost::system::error_code& ec) {
        // The owner first: while it lives, so does this watch.
        const auto alive = owner.lock();
        if (!alive || ec) return;
        fired(generation);
    });
}

void DeadlineWatch::fired(std::uint64_t generation) {
    if (generation != generation_ || stopped_) return;
    armed_ = Clock::time_point::max();
    if (Clock::now() < deadline_) {
        if (deadline_ != Clock::time_point::max()) arm(deadline_);
        return;
    }
    deadline_ = Clock::time_point::max();
    on_expiry_();  // may set the next deadline
}

}  // namespace helper::hub
