#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "service/caller/caller_check.h"
#include "service/hub/http/session_environment.h"
#include "service/hub/runtime/blocking_pool.h"
#include "service/hub/runtime/serial_lane.h"
#include "service/hub/server/refusal_log.h"

namespace helper::hub {

// The check of each connection's process, made once at accept before any request is read. The
// look-ups block, so they run on a serial lane of the blocking pool: a flood of connections holds
// one pool thread, never the accept loop or the event loop's workers. Checks that queue up while
// one round runs are decided together in the next round, with one read of the system's table
// before the owners are opened and one after, so the queue costs two reads however long it is.
// A connection that closes gives up its place at once, and `finish` empties the queue: neither
// waits for a round in progress. How many connections wait is bounded by the connection registry.
// Refusals are logged through a RefusalLog; the entry for those held back is written by a timer
// on `timers` (the event loop).
class CallerAdmission : public std::enable_shared_from_this<CallerAdmission> {
public:
    enum class Outcome {
        served,
        refused,
        dropped,  // the client left, the connection closed first, or the hub is stopping
    };

    CallerAdmission(std::shared_ptr<caller::CallerCheck> check, BlockingPool& pool,
                    boost::asio::any_io_executor timers);

    // A place in the queue, to give up with `withdraw`.
    std::uint64_t new_ticket();

    // The verdict on `socket`'s process. A look-up that throws refuses it.
    boost::asio::awaitable<Outcome> admit(const boost::asio::ip::tcp::socket& socket,
                                          std::uint64_t ticket);

    // The connection of `ticket` has closed: its admission completes at once, dropped, even
    // while its round runs. Any thread.
    void withdraw(std::uint64_t ticket);

    // Once the server stops: drops every check still waiting, writes the refusals held back and
    // stops their timer, which would otherwise hold the event loop's teardown for up to an
    // interval. Waits for no round.
    boost::asio::awaitable<void> finish();

private:
    class Completion;
    struct Queued {
        std::uint64_t ticket = 0;
        caller::ConnectionEnds ends;
    };

    template <class Token>
    auto async_check(caller::ConnectionEnds ends, std::uint64_t ticket, Token&& token);
    template <class Token>
    auto async_finish(Token&& token);
    void enqueue(Queued queued, std::shared_ptr<Completion> completion);
    void run_round();
    void complete(std::uint64_t ticket, Outcome outcome);
    Outcome judge(const caller::CheckedCaller& checked);
    void flush_held_back();

    std::shared_ptr<caller::CallerCheck> check_;
    std::shared_ptr<SerialLane> lane_;
    std::mutex mutex_;  // everything below but the timer
    std::uint64_t next_ticket_ = 0;
    std::vector<Queued> queued_;  // waiting for the next round
    std::unordered_map<std::uint64_t, std::shared_ptr<Completion>> pending_;  // queued or in a round
    bool round_posted_ = false;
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

}  // namespace helper::hub
