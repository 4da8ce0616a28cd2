#include "service/hub/server/caller_admission.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// Counts one connection waiting for its check for as long as it lives.
class WaitingSlot {
public:
    explicit WaitingSlot(std::atomic<std::size_t>& waiting) : waiting_(&waiting) {}
    WaitingSlot(const WaitingSlot&) = delete;
    WaitingSlot& operator=(const WaitingSlot&) = delete;
    ~WaitingSlot() { waiting_->fetch_sub(1); }

private:
    std::atomic<std::size_t>* waiting_;
};

// The caller's executor, counting the check as work: a loop that runs until it has no work waits
// for it. Every job the lane takes completes, or is dropped with its handler when the pool has
// been joined, so the count always comes down.
template <class Executor>
auto tracked(const Executor& executor) {
    return asio::prefer(executor, asio::execution::outstanding_work.tracked);
}

}  // namespace

CallerAdmission::CallerAdmission(std::shared_ptr<caller::CallerCheck> check, BlockingPool& pool,
                                 asio::any_io_executor timers, std::size_t max_waiting)
    : check_(std::move(check)),
      lane_(SerialLane::create(pool)),
      max_waiting_(max_waiting),
      flush_timer_(asio::make_strand(timers)) {}

// Completes on the caller's executor once the lane has checked the connection.
template <class Token>
auto CallerAdmission::async_check(caller::Ipv4Endpoint client, caller::Ipv4Endpoint server,
                                  Token&& token) {
    return asio::async_initiate<Token, void(bool)>(
        [this](auto handler, caller::Ipv4Endpoint client, caller::Ipv4Endpoint server) {
            auto executor = tracked(asio::get_associated_executor(handler));
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            lane_->post([self = shared_from_this(), executor, shared, client, server] {
                const bool allowed = self->allowed(client, server);
                asio::post(executor, [shared, allowed] { std::move(*shared)(allowed); });
            });
        },
        token, client, server);
}

asio::awaitable<CallerAdmission::Outcome> CallerAdmission::admit(const tcp::socket& socket) {
    boost::system::error_code client_error;
    boost::system::error_code server_error;
    const auto client = socket.remote_endpoint(client_error);
    const auto server = socket.local_endpoint(server_error);
    // Gone before it could be checked, or not IPv4 (the hub listens on IPv4 only).
    if (client_error || server_error || !client.address().is_v4() || !server.address().is_v4()) {
        co_return Outcome::dropped;
    }
    if (waiting_.fetch_add(1) >= max_waiting_) {
        waiting_.fetch_sub(1);
        co_return Outcome::dropped;
    }
    const WaitingSlot slot(waiting_);
    const bool allowed = co_await async_check(ipv4_of(client), ipv4_of(server), asio::use_awaitable);
    co_return allowed ? Outcome::served : Outcome::refused;
}

bool CallerAdmission::allowed(caller::Ipv4Endpoint client, caller::Ipv4Endpoint server) {
    try {
        const auto checked = check_->check(client, server);
        if (caller::is_allowed(checked.verdict)) return true;
        note_refusal(checked);
    } catch (const std::exception&) {
        // A look-up that fails by exception refuses, as every other failure of the check does.
    }
    return false;
}

void CallerAdmission::note_refusal(const caller::CheckedCaller& refused) {
    std::unique_lock lock(mutex_);
    if (finished_) return;
    if (auto entry = refusals_.refused(RefusalLog::Clock::now(), refused)) {
        lock.unlock();
        log_message(std::move(*entry));
        return;
    }
    const auto due = refusals_.due();
    if (flush_armed_ || !due) return;
    flush_armed_ = true;
    asio::post(flush_timer_.get_executor(), [self = shared_from_this(), due = *due] {
        self->flush_timer_.expires_at(due);
        self->flush_timer_.async_wait([self](const boost::system::error_code& ec) {
            if (!ec) self->flush_held_back();
        });
    });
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

// After the checks still queued, writes what is held back, then stops the timer: a timer left
// armed would hold the event loop's teardown for up to an interval.
template <class Token>
auto CallerAdmission::async_finish(Token&& token) {
    return asio::async_initiate<Token, void()>(
        [this](auto handler) {
            auto executor = tracked(asio::get_associated_executor(handler));
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            lane_->post([self = shared_from_this(), executor, shared] {
                std::optional<std::string> entry;
                {
                    const std::lock_guard lock(self->mutex_);
                    self->finished_ = true;
                    entry = self->refusals_.flush(RefusalLog::Clock::now());
                }
                if (entry) log_message(std::move(*entry));
                asio::post(self->flush_timer_.get_executor(), [self, executor, shared] {
                    self->flush_timer_.cancel();
                    asio::post(executor, [shared] { std::move(*shared)(); });
                });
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

asio::awaitable<std::shared_ptr<const SessionEnvironment>> admit_caller(
    const tcp::socket& socket, CallerAdmission* admission,
    std::shared_ptr<const SessionEnvironment> environment) {
    if (!admission) co_return environment;
    const auto outcome = co_await admission->admit(socket);
    if (outcome == CallerAdmission::Outcome::served) co_return environment;
    if (outcome == CallerAdmission::Outcome::dropped) co_return nullptr;
    auto refused = std::make_shared<SessionEnvironment>(*environment);
    refused->caller_refused = true;
    co_return refused;
}

}  // namespace helper::hub
