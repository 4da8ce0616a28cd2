/*
 * Runs real waits on an io_context and checks that they end on a set or on the sender's
 * destruction, whatever the order or thread. The 5 s runs are upper limits: run_for returns as
 * soon as the loop has no work left, so a passing test doesn't use them up.
 */
#include "service/windows/stop_signal.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace helper::service {
namespace {

using namespace std::chrono_literals;

// Starts `receiver.wait()` on `io`; the flag turns true when the wait completes.
void start_wait(boost::asio::io_context& io, StopReceiver& receiver, std::atomic<bool>& done) {
    // The coroutine starts only when the loop runs, and it refers to `receiver` and `done`, which
    // must therefore outlive the wait.
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            co_await receiver.wait();
            done = true;
        },
        boost::asio::detached);
}

TEST(StopSignal, SetBeforeTheWaitIsNotLost) {
    auto signal = StopSignal::create();
    signal.sender.set();
    EXPECT_TRUE(signal.receiver.is_set());

    boost::asio::io_context io;
    std::atomic<bool> done = false;
    start_wait(io, signal.receiver, done);
    io.run_for(5s);
    EXPECT_TRUE(done);
}

TEST(StopSignal, PendingWaitKeepsTheLoopBusyUntilSetFromAnotherThread) {
    auto signal = StopSignal::create();
    boost::asio::io_context io;
    std::atomic<bool> done = false;
    start_wait(io, signal.receiver, done);

    // Without a stop the wait is outstanding work: the loop does not run dry.
    io.run_for(50ms);
    EXPECT_FALSE(done);
    // A loop that runs out of work becomes stopped; one that merely reached its time limit does
    // not, so it can be run again below without a restart.
    EXPECT_FALSE(io.stopped());

    std::thread handler([&] { signal.sender.set(); });
    io.run_for(5s);
    handler.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(signal.receiver.is_set());
}

TEST(StopSignal, DestroyingTheSenderEndsTheWait) {
    auto signal = StopSignal::create();
    boost::asio::io_context io;
    std::atomic<bool> done = false;
    start_wait(io, signal.receiver, done);
    io.run_for(20ms);
    ASSERT_FALSE(done);

    { StopSender gone = std::move(signal.sender); }
    io.run_for(5s);
    EXPECT_TRUE(done);
    // The wait ended because the sender went away, which is not a stop request.
    EXPECT_FALSE(signal.receiver.is_set());
}

TEST(StopSignal, SetTwiceAndSetAfterReleaseAreHarmless) {
    auto signal = StopSignal::create();
    signal.sender.set();
    signal.sender.set();
    EXPECT_TRUE(signal.receiver.is_set());

    boost::asio::io_context io;
    std::atomic<bool> done = false;
    start_wait(io, signal.receiver, done);
    io.run_for(5s);
    EXPECT_TRUE(done);

    // Drops the last owner of the state, so the set below finds nothing to lock.
    signal.receiver.release();
    signal.sender.set();
}

TEST(StopSignal, EveryWaiterIsWoken) {
    auto signal = StopSignal::create();
    boost::asio::io_context io;
    std::atomic<bool> first = false;
    std::atomic<bool> second = false;
    start_wait(io, signal.receiver, first);
    start_wait(io, signal.receiver, second);
    // Lets both coroutines reach their wait, so a single set has two parked waiters to wake.
    io.run_for(20ms);
    signal.sender.set();
    io.run_for(5s);
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

// A set racing the start of the wait on a multi-threaded loop is never lost.
TEST(StopSignal, SetRacingTheWaitOnSeveralThreads) {
    for (int round = 0; round < 200; ++round) {
        auto signal = StopSignal::create();
        // Two threads run this loop, the worker and the test's own, so the wait may start on
        // either while the handler thread sets the stop.
        boost::asio::io_context io(2);
        std::atomic<bool> done = false;
        start_wait(io, signal.receiver, done);
        std::thread worker([&] { io.run_for(5s); });
        std::thread handler([&] {
            // Yielding on even rounds only varies whether the set comes before, during or after
            // the start of the wait.
            if (round % 2 == 0) std::this_thread::yield();
            signal.sender.set();
        });
        io.run_for(5s);
        // Both threads use locals of this round and must be joined before those are destroyed.
        handler.join();
        worker.join();
        ASSERT_TRUE(done) << "round " << round;
    }
}

}  // namespace
}  // namespace helper::service
