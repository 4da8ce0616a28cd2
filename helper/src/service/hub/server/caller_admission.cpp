#include "service/hub/server/caller_admission.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "service/hub/log/log.h"

namespace helper::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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

// The one completion of an admission: the first of its round, its withdrawal and the finish to
// get there posts the outcome to the connection; the others find it done.
class CallerAdmission::Completion {
public:
    explicit Completion(std::function<void(Outcome)> post) : post_(std::move(post)) {}

    void complete(Outcome outcome) {
        std::function<void(Outcome)> post;
        {
            const std::lock_guard lock(mutex_);
            post = std::exchange(post_, nullptr);
        }
        if (post) post(outcome);  // and the work it counted goes with it
    }

private:
    std::mutex mutex_;
    std::function<void(Outcome)> post_;
};

CallerAdmission::CallerAdmission(std::shared_ptr<caller::CallerCheck> check, BlockingPool& pool,
                                 asio::any_io_executor timers)
    : check_(std::move(check)),
      lane_(SerialLane::create(pool)),
      flush_timer_(asio::make_strand(timers)) {}

std::uint64_t CallerAdmission::new_ticket() {
    const std::lock_guard lock(mutex_);
    return ++next_ticket_;
}

// Completes on the caller's executor once a round has checked the connection, or it was withdrawn.
template <class Token>
auto CallerAdmission::async_check(caller::ConnectionEnds ends, std::uint64_t ticket,
                                  Token&& token) {
    return asio::async_initiate<Token, void(Outcome)>(
        [this](auto handler, caller::ConnectionEnds ends, std::uint64_t ticket) {
            auto executor = tracked(asio::get_associated_executor(handler));
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            enqueue({ticket, ends}, std::make_shared<Completion>([executor, shared](Outcome o) {
                        asio::post(executor, [shared, o] { std::move(*shared)(o); });
                    }));
        },
        token, ends, ticket);
}

void CallerAdmission::enqueue(Queued queued, std::shared_ptr<Completion> completion) {
    bool post_round = false;
    {
        const std::lock_guard lock(mutex_);
        if (!finished_) {
            pending_.emplace(queued.ticket, completion);
            queued_.push_back(queued);
            post_round = !std::exchange(round_posted_, true);
            completion.reset();
        }
    }
    if (completion) {
        completion->complete(Outcome::dropped);  // the hub is stopping
        return;
    }
    if (post_round) lane_->post([self = shared_from_this()] { self->run_round(); });
}

// Decides every connection queued so far. Connections queued meanwhile wait for the next round,
// which the first of them posted.
void CallerAdmission::run_round() {
    std::vector<Queued> round;
    {
        const std::lock_guard lock(mutex_);
        round.swap(queued_);
        round_posted_ = false;
    }
    if (round.empty()) return;
    std::vector<caller::ConnectionEnds> ends;
    ends.reserve(round.size());
    for (const auto& queued : round) ends.push_back(queued.ends);
    std::vector<caller::CheckedCaller> checked;
    try {
        checked = check_->check(ends);
    } catch (const std::exception&) {
        // A look-up that fails by exception refuses, as every other failure of the check does.
    }
    for (std::size_t i = 0; i < round.size(); ++i) {
        complete(round[i].ticket, i < checked.size() ? judge(checked[i]) : Outcome::refused);
    }
}

CallerAdmission::Outcome CallerAdmission::judge(const caller::CheckedCaller& checked) {
    if (checked.closed) return Outcome::dropped;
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

void CallerAdmission::complete(std::uint64_t ticket, Outcome outcome) {
    std::shared_ptr<Completion> completion;
    {
        const std::lock_guard lock(mutex_);
        const auto it = pending_.find(ticket);
        if (it == pending_.end()) return;  // withdrawn meanwhile
        completion = std::move(it->second);
        pending_.erase(it);
    }
    completion->complete(outcome);
}

void CallerAdmission::withdraw(std::uint64_t ticket) {
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(queued_, [ticket](const Queued& queued) { return queued.ticket == ticket; });
    }
    complete(ticket, Outcome::dropped);
}

asio::awaitable<CallerAdmission::Outcome> CallerAdmission::admit(const tcp::socket& socket,
                                                                 std::uint64_t ticket) {
    boost::system::error_code client_error;
    boost::system::error_code server_error;
    const auto client = socket.remote_endpoint(client_error);
    const auto server = socket.local_endpoint(server_error);
    // Gone before it could be checked, or not IPv4 (the hub listens on IPv4 only).
    if (client_error || server_error || !client.address().is_v4() || !server.address().is_v4()) {
        co_return Outcome::dropped;
    }
    co_return co_await async_check({ipv4_of(client), ipv4_of(server)}, ticket,
                                   asio::use_awaitable);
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
            std::unordered_map<std::uint64_t, std::shared_ptr<Completion>> waiting;
            {
                const std::lock_guard lock(mutex_);
                finished_ = true;
                queued_.clear();
                waiting.swap(pending_);
                entry = refusals_.flush(RefusalLog::Clock::now());
            }
            for (auto& [ticket, completion] : waiting) completion->complete(Outcome::dropped);
            if (entry) log_message(std::move(*entry));
            asio::post(flush_timer_.get_executor(), [self = shared_from_this(), executor, shared] {
                self->flush_timer_.cancel();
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
