#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

#include "service/caller/caller_check.h"
#include "service/hub/http/session_environment.h"
#include "service/hub/runtime/blocking_pool.h"
#include "service/hub/runtime/serial_lane.h"
#include "service/hub/server/refusal_log.h"

namespace helper::hub {

// The check of each connection's process, made once at accept before any request is read. The
// look-ups block, so they run on a serial lane of the blocking pool: a flood of connections holds
// one pool thread, never the accept loop or the event loop's workers, and at most
// `max_waiting` connections wait for their check; past that a connection is closed unanswered.
// Refusals are logged through a RefusalLog; the entry for those held back is written by a timer
// on `timers` (the event loop).
class CallerAdmission : public std::enable_shared_from_this<CallerAdmission> {
public:
    static constexpr std::size_t default_max_waiting = 64;

    enum class Outcome { served, refused, dropped };

    CallerAdmission(std::shared_ptr<caller::CallerCheck> check, BlockingPool& pool,
                    boost::asio::any_io_executor timers,
                    std::size_t max_waiting = default_max_waiting);

    // The verdict on `socket`'s process. A look-up that throws refuses it.
    boost::asio::awaitable<Outcome> admit(const boost::asio::ip::tcp::socket& socket);

    // Once the server has drained: writes the refusals held back and stops their timer, which
    // would otherwise hold the event loop's teardown for up to an interval.
    boost::asio::awaitable<void> finish();

private:
    template <class Token>
    auto async_check(caller::Ipv4Endpoint client, caller::Ipv4Endpoint server, Token&& token);
    template <class Token>
    auto async_finish(Token&& token);
    bool allowed(caller::Ipv4Endpoint client, caller::Ipv4Endpoint server);
    void note_refusal(const caller::CheckedCaller& refused);
    void flush_held_back();

    std::shared_ptr<caller::CallerCheck> check_;
    std::shared_ptr<SerialLane> lane_;
    std::size_t max_waiting_;
    std::atomic<std::size_t> waiting_{0};
    std::mutex mutex_;  // the refusals: counted on the lane, written by the timer
    RefusalLog refusals_;
    bool flush_armed_ = false;
    bool finished_ = false;
    boost::asio::steady_timer flush_timer_;  // on a strand of its own
};

// The admission of a hub that listens on `listener`: none without a check, and none when the
// system shows on that listener that it reports no connection owners, which is logged once.
std::shared_ptr<CallerAdmission> make_caller_admission(
    std::shared_ptr<caller::CallerCheck> check, const boost::asio::ip::tcp::endpoint& listener,
    BlockingPool& pool, boost::asio::any_io_executor timers);

// The environment a connection is served with after its check: `environment` itself, a copy in
// which every request is refused, or none when the connection is to close unanswered.
// `admission` none: callers are not checked.
boost::asio::awaitable<std::shared_ptr<const SessionEnvironment>> admit_caller(
    const boost::asio::ip::tcp::socket& socket, CallerAdmission* admission,
    std::shared_ptr<const SessionEnvironment> environment);

}  // namespace helper::hub
