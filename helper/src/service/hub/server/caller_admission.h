#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "service/caller/caller_check.h"
#include "service/hub/runtime/blocking_pool.h"
#include "service/hub/server/refusal_log.h"

namespace helper::hub {

// The check of each connection's process, made once at accept before any request is read. The
// look-ups block, so they run on one thread of the blocking pool at a time: a flood of connections
// holds one pool thread, never the accept loop or the event loop's workers. Checks that queue up
// while one round runs are decided together in the next round, with one read of the system's
// table before the owners are opened and one after, so the queue costs two reads however long it
// is. A connection that closes gives up its place at once, and `finish` empties the queue: neither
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

    // One connection's check, shared by the connection and the queue. It is done once: by its
    // round, by its withdrawal or by the finish, and the first of them hands the outcome on.
    class Check {
    public:
        // The connection has closed: its admission completes at once, dropped, even while its
        // round runs. Any thread, before or after `admit`.
        void withdraw() { complete(Outcome::dropped); }

    private:
        friend class CallerAdmission;
        using Handler = std::move_only_function<void(Outcome)>;

        // The first call hands `outcome` to the handler; later ones find it done.
        void complete(Outcome outcome);
        // Keeps `handler` for the outcome; false when the check was withdrawn already, and then
        // the handler has it, dropped, at once.
        bool await(Handler handler);
        bool done();

        std::mutex mutex_;
        bool done_ = false;
        Handler handler_;              // while it waits
        caller::ConnectionEnds ends_;  // written before it is queued
    };

    // A connection's two ends.
    struct Ends {
        boost::asio::ip::tcp::endpoint client;
        boost::asio::ip::tcp::endpoint server;
    };

    CallerAdmission(std::shared_ptr<caller::CallerCheck> check, BlockingPool& pool,
                    boost::asio::any_io_executor timers);

    // The verdict on the process at the client's end of `ends`. A look-up that throws refuses it.
    boost::asio::awaitable<Outcome> admit(Ends ends, std::shared_ptr<Check> check);

    // Once the server stops: drops every check still waiting, writes the refusals held back and
    // stops the timers (theirs, and a retry of the rounds), which would otherwise hold the event
    // loop's teardown for up to an interval. Waits for no round.
    boost::asio::awaitable<void> finish();

private:
    template <class Token>
    auto async_check(std::shared_ptr<Check> check, Token&& token);
    template <class Token>
    auto async_finish(Token&& token);
    void enqueue(std::shared_ptr<Check> check);
    void start_rounds();
    void retry_rounds();
    void stop_rounds();
    void run_rounds();
    bool finishing();
    void decide(const std::vector<std::shared_ptr<Check>>& round);
    Outcome judge(const caller::CheckedCaller& checked);
    void flush_held_back();

    std::shared_ptr<caller::CallerCheck> check_;
    BlockingPool& pool_;
    std::mutex mutex_;  // everything below but the timer
    std::vector<std::shared_ptr<Check>> queued_;  // waiting for the next round
    std::vector<std::shared_ptr<Check>> round_;   // in the round that runs, for the finish
    // Rounds are posted to the pool or run there until the queue is empty, or wait for the retry
    // of a post that found no thread: so nothing else posts them meanwhile, and nothing is left
    // marked as running that will not run.
    bool rounds_running_ = false;
    RefusalLog refusals_;
    bool flush_armed_ = false;
    bool finished_ = false;
    boost::asio::steady_timer flush_timer_;  // on a strand of its own
    boost::asio::steady_timer retry_timer_;  // on the same strand
};

// The admission of a hub that listens on `listener`: none without a check, and none when the
// system shows on that listener that it reports no connection owners, which is logged once.
std::shared_ptr<CallerAdmission> make_caller_admission(
    std::shared_ptr<caller::CallerCheck> check, const boost::asio::ip::tcp::endpoint& listener,
    BlockingPool& pool, boost::asio::any_io_executor timers);

}  // namespace helper::hub
