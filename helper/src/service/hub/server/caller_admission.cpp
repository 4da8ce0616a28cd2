#include "service/hub/server/caller_admission.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "service/hub/log/log.h"

namespace helper::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How soon rounds that found no thread are posted again.
constexpr std::chrono::seconds round_retry{1};

constexpr const char* no_owners_entry =
    "this system does not report connection owners; callers are not checked";

caller::Ipv4Endpoint ipv4_of(const tcp::endpoint& endpoint) {
    return {endpoint.address().to_v4().to_uint(), endpoint.port()};
}

// The caller's executor, counting the check as work: a loop that runs until it has no work waits
// for it. Every admission completes once (by its round, a withdrawal or the finish), which lets
// the count down.
template <class Executor>
auto tracked(const Executor& executor) {
    return asio::prefer(executor, asio::execution::outstanding_work.tracked);
}

}  // namespace

void CallerAdmission::Check::complete(Outcome outcome) {
    Handler handler;
    {
        const std::lock_guard lock(mutex_);
        if (std::exchange(done_, true)) return;
        handler = std::move(handler_);
    }
    if (!handler) return;  // withdrawn before it waited: `await` answers
    try {
        handler(outcome);  // and the work it counted goes with it
    } catch (const std::exception&) {
        // No memory to post it: the connection's coroutine goes with its handler.
    }
}

bool CallerAdmission::Check::await(Handler handler) {
    {
        const std::lock_guard lock(mutex_);
        if (!done_) {
            handler_ = std::move(handler);
            return true;
        }
    }
    handler(Outcome::dropped);
    return false;
}

bool CallerAdmission::Check::done() {
    const std::lock_guard lock(mutex_);
    return done_;
}

CallerAdmission::CallerAdmission(std::shared_ptr<caller::CallerCheck> check, BlockingPool& pool,
                                 asio::any_io_executor timers)
    : check_(std::move(check)),
      pool_(pool),
      flush_timer_(asio::make_strand(timers)),
      retry_timer_(flush_timer_.get_executor()) {}

// Completes on the caller's executor once a round has checked the connection, or it was withdrawn.
template <class Token>
auto CallerAdmission::async_check(std::shared_ptr<Check> check, Token&& token) {
    return asio::async_initiate<Token, void(Outcome)>(
        [this](auto handler, std::shared_ptr<Check> check) {
            auto executor = tracked(asio::get_associated_executor(handler));
            const bool waits =
                check->await([executor, handler = std::move(handler)](Outcome outcome) mutable {
                    asio::post(executor, [handler = std::move(handler), outcome]() mutable {
                        std::move(handler)(outcome);
                    });
                });
            if (waits) enqueue(std::move(check));
        },
        token, std::move(check));
}

void CallerAdmission::enqueue(std::shared_ptr<Check> check) {
    bool queued = false;
    bool post_rounds = false;
    {
        const std::lock_guard lock(mutex_);
        if (!finished_) {
            // Withdrawn checks go before they could pile up while a round is slow.
            std::erase_if(queued_, [](const auto& waiting) { return waiting->done(); });
            try {
                queued_.push_back(check);
                queued = true;
            } catch (const std::exception&) {
            }
            post_rounds = queued && !std::exchange(rounds_running_, true);
        }
    }
    if (!queued) {
        check->complete(Outcome::dropped);  // the hub is stopping, or no memory to queue it
        return;
    }
    if (post_rounds) start_rounds();
}

// A pool without a thread that cannot start one (the system's commit limit reached) takes no work:
// the checks stay queued, and the post is tried again a moment later until a thread starts or the
// hub stops, so that no check waits for another connection to come.
void CallerAdmission::start_rounds() {
    try {
        if (pool_.post([self = shared_from_this()] { self->run_rounds(); })) return;
        asio::post(retry_timer_.get_executor(),
                   [self = shared_from_this()] { self->retry_rounds(); });
        return;
    } catch (const std::exception&) {
    }
    stop_rounds();
}

// On the timers' strand, where the finish cancels the retry.
void CallerAdmission::retry_rounds() {
    if (finishing()) return;
    try {
        retry_timer_.expires_after(round_retry);
        retry_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec && !self->finishing()) self->start_rounds();
        });
    } catch (const std::exception&) {
        stop_rounds();
    }
}

// Not even a retry could be arranged: the next connection's check posts the rounds again.
void CallerAdmission::stop_rounds() {
    const std::lock_guard lock(mutex_);
    rounds_running_ = false;
}

bool CallerAdmission::finishing() {
    const std::lock_guard lock(mutex_);
    return finished_;
}

// Decides every connection queued so far, round after round, until none is left. Only this
// thread writes `round_` (under the lock), so it reads it without.
void CallerAdmission::run_rounds() {
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            round_.clear();
            if (queued_.empty()) {
                rounds_running_ = false;
                return;
            }
            round_.swap(queued_);
        }
        try {
            decide(round_);
        } catch (...) {
            // Out of memory to answer: what this round left waiting ends with its deadline. The
            // rounds go on.
        }
    }
}

void CallerAdmission::decide(const std::vector<std::shared_ptr<Check>>& round) {
    std::vector<Check*> asked;  // the checks still waiting when the round began
    std::vector<caller::CheckedCaller> checked;
    try {
        asked.reserve(round.size());
        std::vector<caller::ConnectionEnds> ends;
        ends.reserve(round.size());
        for (const auto& check : round) {
            if (check->done()) continue;  // withdrawn: nobody waits for its look-up
            asked.push_back(check.get());
            ends.push_back(check->ends_);
        }
        if (!ends.empty()) checked = check_->check(ends);
    } catch (const std::exception&) {
        // A look-up that fails by exception refuses, as every other failure of the check does.
        for (const auto& check : round) check->complete(Outcome::refused);
        return;
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
        auto outcome = Outcome::refused;
        try {
            if (i < checked.size()) outcome = judge(checked[i]);
        } catch (const std::exception&) {
            // Only a refusal's log entry can fail: the refusal stands.
        }
        asked[i]->complete(outcome);
    }
}

CallerAdmission::Outcome CallerAdmission::judge(const caller::CheckedCaller& checked) {
    if (checked.gone) return Outcome::dropped;
    if (caller::is_allowed(checked.verdict)) return Outcome::served;
    std::unique_lock lock(mutex_);
    if (finished_) return Outcome::refused;
    if (auto entry = refusals_.refused(RefusalLog::Clock::now(), checked)) {
        lock.unlock();
        log_message(std::move(*entry));
        return Outcome::refused;
    }
    const auto due = refusals_.due();
    if (flush_armed_ || !due) return Outcome::refused;
    flush_armed_ = true;
    asio::post(flush_timer_.get_executor(), [self = shared_from_this(), due = *due] {
        self->flush_timer_.expires_at(due);
        self->flush_timer_.async_wait([self](const boost::system::error_code& ec) {
            if (!ec) self->flush_held_back();
        });
    });
    return Outcome::refused;
}

asio::awaitable<CallerAdmission::Outcome> CallerAdmission::admit(Ends ends,
                                                                 std::shared_ptr<Check> check) {
    // Not IPv4: the hub listens on IPv4 only.
    if (!ends.client.address().is_v4() || !ends.server.address().is_v4()) {
        co_return Outcome::dropped;
    }
    check->ends_ = {ipv4_of(ends.client), ipv4_of(ends.server)};
    co_return co_await async_check(std::move(check), asio::use_awaitable);
}

void CallerAdmission::flush_held_back() {
    std::unique_lock lock(mutex_);
    flush_armed_ = false;
    if (finished_) return;
    if (auto entry = refusals_.flush(RefusalLog::Clock::now())) {
        lock.unlock();
        log_message(std::move(*entry));
    }
}

template <class Token>
auto CallerAdmission::async_finish(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
            auto executor = tracked(asio::get_associated_executor(handler));
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            std::optional<std::string> entry;
            std::vector<std::shared_ptr<Check>> waiting;
            {
                const std::lock_guard lock(mutex_);
                finished_ = true;
                waiting.swap(queued_);
                waiting.insert(waiting.end(), round_.begin(), round_.end());
                entry = refusals_.flush(RefusalLog::Clock::now());
            }
            for (const auto& check : waiting) check->complete(Outcome::dropped);
            if (entry) log_message(std::move(*entry));
            asio::post(flush_timer_.get_executor(), [self = shared_from_this(), executor, shared] {
                self->flush_timer_.cancel();
                self->retry_timer_.cancel();
                asio::post(executor, [shared] { std::move(*shared)(); });
            });
        },
        token);
}

asio::awaitable<void> CallerAdmission::finish() { co_await async_finish(asio::use_awaitable); }

std::shared_ptr<CallerAdmission> make_caller_admission(std::shared_ptr<caller::CallerCheck> check,
                                                       const tcp::endpoint& listener,
                                                       BlockingPool& pool,
                                                       asio::any_io_executor timers) {
    if (!check) return nullptr;
    if (listener.address().is_v4() && check->reports_no_owners(ipv4_of(listener))) {
        log_message(no_owners_entry);
        return nullptr;
    }
    return std::make_shared<CallerAdmission>(std::move(check), pool, std::move(timers));
}

}  // namespace helper::hub
