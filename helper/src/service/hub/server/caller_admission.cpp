#include "service/hub/server/caller_admission.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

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

}  // namespace

CallerAdmission::CallerAdmission(std::shared_ptr<caller::CallerCheck> check,
                                 asio::thread_pool& pool, std::size_t max_waiting)
    : check_(std::move(check)),
      lane_(asio::make_strand(pool.get_executor())),
      max_waiting_(max_waiting),
      flush_timer_(lane_) {}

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
    const bool allowed = co_await asio::co_spawn(
        lane_, check_on_lane(shared_from_this(), ipv4_of(client), ipv4_of(server)),
        asio::use_awaitable);
    co_return allowed ? Outcome::served : Outcome::refused;
}

asio::awaitable<bool> CallerAdmission::check_on_lane(std::shared_ptr<CallerAdmission> self,
                                                     caller::Ipv4Endpoint client,
                                                     caller::Ipv4Endpoint server) {
    co_return self->allowed(client, server);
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
    if (finished_) return;
    if (auto entry = refusals_.refused(RefusalLog::Clock::now(), refused)) {
        log_message(std::move(*entry));
        return;
    }
    arm_flush();
}

void CallerAdmission::arm_flush() {
    const auto due = refusals_.due();
    if (flush_armed_ || !due) return;
    flush_armed_ = true;
    flush_timer_.expires_at(*due);
    flush_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
        self->flush_armed_ = false;
        if (ec || self->finished_) return;
        if (auto entry = self->refusals_.flush(RefusalLog::Clock::now())) {
            log_message(std::move(*entry));
        }
    });
}

asio::awaitable<void> CallerAdmission::finish() {
    co_await asio::co_spawn(lane_, finish_on_lane(shared_from_this()), asio::use_awaitable);
}

asio::awaitable<void> CallerAdmission::finish_on_lane(std::shared_ptr<CallerAdmission> self) {
    self->finished_ = true;
    self->flush_timer_.cancel();
    if (auto entry = self->refusals_.flush(RefusalLog::Clock::now())) {
        log_message(std::move(*entry));
    }
    co_return;
}

std::shared_ptr<CallerAdmission> make_caller_admission(std::shared_ptr<caller::CallerCheck> check,
                                                       const tcp::endpoint& listener,
                                                       asio::thread_pool& pool) {
    if (!check) return nullptr;
    if (listener.address().is_v4() && check->reports_no_owners(ipv4_of(listener))) {
        log_message(no_owners_entry);
        return nullptr;
    }
    return std::make_shared<CallerAdmission>(std::move(check), pool);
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
