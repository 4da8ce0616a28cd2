#include "service/hub/http/deadline_watch.h"

#include <boost/asio/post.hpp>

#include <utility>

namespace helper::hub {

DeadlineWatch::DeadlineWatch(boost::asio::any_io_executor executor,
                             std::shared_ptr<DeadlineScheduler> scheduler)
    : executor_(std::move(executor)), scheduler_(std::move(scheduler)) {}

DeadlineWatch::~DeadlineWatch() {
    if (key_) scheduler_->remove(*key_);
}

void DeadlineWatch::start(std::weak_ptr<void> owner, std::function<void()> on_expiry) {
    owner_ = std::move(owner);
    on_expiry_ = std::move(on_expiry);
    watch();
}

void DeadlineWatch::expires_at(Clock::time_point deadline) {
    if (deadline == deadline_) return;
    deadline_ = deadline;
    watch();
}

void DeadlineWatch::stop() {
    stopped_ = true;
    watch();
}

// Keeps the scheduler's entry at the deadline: none when there is nothing to watch.
void DeadlineWatch::watch() {
    const bool wanted = !stopped_ && on_expiry_ && deadline_ != Clock::time_point::max();
    if (!wanted) {
        if (key_) scheduler_->remove(*key_);
        key_.reset();
        ++entry_;
        return;
    }
    if (key_) {
        if (deadline_ >= registered_ && deadline_ - registered_ < scheduler_->slack()) return;
        registered_ = deadline_;
        scheduler_->move(*key_, deadline_);
        return;
    }
    const auto entry = ++entry_;
    registered_ = deadline_;
    key_ = scheduler_->add(deadline_, [executor = executor_, owner = owner_, this, entry] {
        boost::asio::post(executor, [owner, this, entry] {
            // The owner first: while it lives, so does this watch.
            if (const auto alive = owner.lock()) fired(entry);
        });
    });
}

// The scheduler has let go of the entry. A deadline moved later since is watched again.
void DeadlineWatch::fired(std::uint64_t entry) {
    if (entry != entry_ || !key_) return;
    key_.reset();
    ++entry_;
    if (stopped_) return;
    if (Clock::now() < deadline_) {
        watch();
        return;
    }
    deadline_ = Clock::time_point::max();
    on_expiry_();  // may set the next deadline
}

}  // namespace helper::hub
