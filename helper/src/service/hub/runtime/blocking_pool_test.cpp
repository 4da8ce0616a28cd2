/*
 * Runs BlockingPool on real threads and checks what can be seen from outside: the thread count,
 * which jobs ran and what `post` returned. Jobs report through atomics, and a Gate holds them
 * inside a thread where a test needs that thread busy. Because threads start and end on their own
 * time, the tests poll with `eventually` instead of sleeping for a fixed while.
 */
#include "service/hub/runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/hub/api/testing/gate.h"
#include "service/hub/runtime/testing/failing_thread_start.h"

namespace helper::hub {
namespace {

using namespace std::chrono_literals;
using testing::Gate;

// Polls `condition` for up to `timeout`: what a pool's threads do is seen only from outside.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(BlockingPool, ThreadsStartWithWorkAndEndWhenIdle) {
    BlockingPool pool(3, 200ms);
    EXPECT_EQ(pool.thread_count(), 0u) << "a thread before any work";

    Gate gate;
    std::atomic<int> running = 0;
    for (int i = 0; i < 5; ++i) {
        // Five jobs meet a bound of three threads: three block at the gate and two stay queued, so
        // `running` halts at 3 until the gate opens and then reaches 5.
        ASSERT_TRUE(pool.post([&] {
            ++running;
            gate.wait();
        }));
    }
    ASSERT_TRUE(eventually([&] { return running == 3; }));
    EXPECT_EQ(pool.thread_count(), 3u) << "no more threads than its bound";
    gate.open();
    ASSERT_TRUE(eventually([&] { return running == 5; }));
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << "idle threads stay";

    std::atomic<bool> ran = false;
    ASSERT_TRUE(pool.post([&] { ran = true; }));
    EXPECT_TRUE(eventually([&] { return ran.load(); })) << "no thread came back for new work";
}

TEST(BlockingPool, WorkWaitingWhenAThreadIsFreeNeedsNoNewThread) {
    BlockingPool pool(4, 10s);
    std::atomic<int> done = 0;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.post([&] { ++done; }));
        // Waiting for each job before posting the next keeps at most one outstanding; 20 posted at
        // once could start up to four threads.
        ASSERT_TRUE(eventually([&] { return done == i + 1; }));
    }
    EXPECT_EQ(pool.thread_count(), 1u) << "one after another, the work never needed two";
}

TEST(BlockingPool, JoinRunsWhatIsQueuedAndWorkThatThrowsEndsAlone) {
    std::atomic<int> done = 0;
    {
        BlockingPool pool(1, 10s);
        // With one thread and posting order kept, the throwing job comes before the ten that
        // count. An exception leaving a thread's function would end the process through
        // std::terminate.
        ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.post([&] { ++done; }));
        pool.join();
        EXPECT_EQ(done, 10);
        EXPECT_FALSE(pool.post([&] { ++done; }));
    }
    // Checked again after the pool's destructor, so a refused job that ran during teardown would
    // show as 11.
    EXPECT_EQ(done, 10) << "work posted after the join ran";
}

// Work that no thread will take is not kept: whoever posted it learns so, and can answer or post
// again. Work that a running thread will take is kept, whatever became of another thread's start.
TEST(BlockingPool, AThreadThatCannotStartLeavesNoWorkBehindUnlessAThreadRuns) {
    BlockingPool alone(2, 10s, testing::failing_thread_starts({0}));
    // The job's copy of `held` raises the use count to 2, so a count of 1 after the refusal proves
    // that the job was destroyed.
    auto held = std::make_shared<int>(0);
    EXPECT_FALSE(alone.post([held] {}));
    EXPECT_EQ(held.use_count(), 1) << "the work was kept";
    std::atomic<bool> ran = false;
    ASSERT_TRUE(alone.post([&] { ran = true; })) << "the next post starts a thread";
    EXPECT_TRUE(eventually([&] { return ran.load(); }));

    // Start 0 succeeds and start 1 throws, so the second post has only the thread held at the gate
    // to rely on.
    BlockingPool beside_one(2, 10s, testing::failing_thread_starts({1}));
    Gate gate;
    std::atomic<int> done = 0;
    ASSERT_TRUE(beside_one.post([&] {
        gate.wait();
        ++done;
    }));
    ASSERT_TRUE(beside_one.post([&] { ++done; })) << "the running thread takes it";
    EXPECT_EQ(beside_one.thread_count(), 1u);
    gate.open();
    EXPECT_TRUE(eventually([&] { return done == 2; }));
}

}  // namespace
}  // namespace helper::hub
