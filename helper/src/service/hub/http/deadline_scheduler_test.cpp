#include "service/hub/http/deadline_scheduler.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>

namespace helper::hub {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineScheduler::Clock;

TEST(DeadlineScheduler, DueDeadlinesRunInOrderAndMovedOrRemovedOnesFollow) {
    boost::asio::io_context io;
    auto scheduler = DeadlineScheduler::create(io.get_executor(), 5ms);
    std::string ran;
    const auto now = Clock::now();
    const auto a = scheduler->add(now + 40ms, [&] { ran += 'a'; });
    scheduler->add(now + 20ms, [&] { ran += 'b'; });
    const auto c = scheduler->add(now + 60ms, [&] { ran += 'c'; });
    scheduler->move(c, now + 10ms);
    scheduler->remove(a);
    while (ran.size() < 2) io.run_one_for(10s);
    EXPECT_EQ(ran, "cb");
    scheduler->shut_down();
    io.run();
    EXPECT_EQ(ran, "cb");
}

// An event loop with nothing due runs no handler: a deadline moved later, or removed, leaves no
// wait behind at its old time. (Which, on Windows, would wake the loop even once cancelled.)
TEST(DeadlineScheduler, TheLoopSleepsUntilADeadlineIsReallyDue) {
    boost::asio::io_context io;
    auto scheduler = DeadlineScheduler::create(io.get_executor(), 5ms);
    bool ran = false;
    const auto key = scheduler->add(Clock::now() + 50ms, [&] { ran = true; });
    scheduler->move(key, Clock::now() + 1h);
    io.poll();  // the superseded wait ends at once
    EXPECT_EQ(io.run_for(400ms), 0u) << "a handler ran at the old deadline, 350 ms before the end";

    scheduler->remove(key);
    io.poll();
    EXPECT_EQ(io.run_for(400ms), 0u) << "nothing to watch, and still a wake-up";
    EXPECT_FALSE(ran);

    scheduler->add(Clock::now() + 20ms, [&] { ran = true; });
    while (!ran) io.run_one_for(10s);
    scheduler->shut_down();
}

TEST(DeadlineScheduler, ShutDownLetsTheLoopEnd) {
    boost::asio::io_context io;
    auto scheduler = DeadlineScheduler::create(io.get_executor());
    scheduler->add(Clock::now() + 1h, [] {});
    scheduler->shut_down();
    const auto start = Clock::now();
    io.run_for(60s);
    EXPECT_LT(Clock::now() - start, 30s) << "the hour's wait still held the loop";
}

}  // namespace
}  // namespace helper::hub
