#include "service/hub/runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "service/hub/api/testing/gate.h"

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
        pool.post([&] {
            ++running;
            gate.wait();
        });
    }
    ASSERT_TRUE(eventually([&] { return running == 3; }));
    EXPECT_EQ(pool.thread_count(), 3u) << "no more threads than its bound";
    gate.open();
    ASSERT_TRUE(eventually([&] { return running == 5; }));
    EXPECT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << "idle threads stay";

    std::atomic<bool> ran = false;
    pool.post([&] { ran = true; });
    EXPECT_TRUE(eventually([&] { return ran.load(); })) << "no thread came back for new work";
}

TEST(BlockingPool, WorkWaitingWhenAThreadIsFreeNeedsNoNewThread) {
    BlockingPool pool(4, 10s);
    std::atomic<int> done = 0;
    for (int i = 0; i < 20; ++i) {
        pool.post([&] { ++done; });
        ASSERT_TRUE(eventually([&] { return done == i + 1; }));
    }
    EXPECT_EQ(pool.thread_count(), 1u) << "one after another, the work never needed two";
}

TEST(BlockingPool, JoinRunsWhatIsQueuedAndWorkThatThrowsEndsAlone) {
    std::atomic<int> done = 0;
    {
        BlockingPool pool(1, 10s);
        pool.post([] { throw std::runtime_error("boom"); });
        for (int i = 0; i < 10; ++i) pool.post([&] { ++done; });
        pool.join();
        EXPECT_EQ(done, 10);
        pool.post([&] { ++done; });
    }
    EXPECT_EQ(done, 10) << "work posted after the join ran";
}

}  // namespace
}  // namespace helper::hub
