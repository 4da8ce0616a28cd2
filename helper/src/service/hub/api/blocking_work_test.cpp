#include "service/hub/api/blocking_work.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/hub/api/testing/event_log.h"
#include "service/hub/api/testing/gate.h"
#include "service/hub/api/testing/recording_operations.h"
#include "service/hub/runtime/testing/failing_thread_start.h"

namespace helper::hub {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;
using testing::Gate;

// An outcome that a test can wait for.
class Outcome {
public:
    BlockingWork::Completion completion() {
        // The completion shares the state instead of pointing at the Outcome, so it may still
        // arrive after a test has given up and its Outcome is gone.
        return [state = state_](OperationOutcome outcome) {
            const std::lock_guard lock(state->mutex);
            state->outcome = std::move(outcome);
            state->arrived.notify_all();
        };
    }
    // What arrived within the wait, as a word: the reply's status, "busy", "stopping", ...
    std::string wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(state_->mutex);
        // The predicate is checked before the first sleep, so an outcome that arrived before this
        // call, such as a refusal made inside submit, is not missed. The wait leaves the outcome
        // in place, so it can be asked for again, as after a "nothing".
        if (!state_->arrived.wait_for(lock, timeout, [&] { return state_->outcome.has_value(); })) {
            return "nothing";
        }
        const auto& outcome = *state_->outcome;
        if (const auto* reply = std::get_if<Reply>(&outcome)) return std::to_string(reply->status);
        if (const auto* failure = std::get_if<TaskFailure>(&outcome)) return failure->text;
        switch (std::get<NotRun>(outcome)) {
            case NotRun::busy:
                return "busy";
            case NotRun::stopping:
                return "stopping";
            case NotRun::withdrawn:
                return "withdrawn";
        }
        return "?";
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<OperationOutcome> outcome;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Operations that note their start and wait at a gate of the test's.
class Work : public ::testing::Test {
protected:
    Work() {
        operations.ping = [this](const PingParams& p) {
            events.add("ping " + p.core_sha256);
            pings_gate.wait();
            return Reply{};
        };
        // Starts have a gate of their own, so that a test can let pings finish while a start still
        // holds the lane. Stops pass no gate: one ends by itself as soon as the lane reaches it.
        operations.start = [this](const StartParams& p) {
            events.add("start " + p.session_id);
            core_gate.wait();
            return Reply{};
        };
        operations.stop = [this](const StopParams& p) {
            events.add("stop " + p.session_id);
            return Reply{};
        };
    }

    // The lane looks at `work` once more after an operation's completion: its threads end first.
    ~Work() override { pool.join(); }

    HubOperations operations;
    EventLog events;
    Gate pings_gate;
    Gate core_gate;
    BlockingPool pool{8};
    // Two running pings and two waiting starts or stops, so the third of either kind is refused.
    // The pool's 8 threads are more than these bounds can occupy, so a refusal comes from the
    // bound and not from a shortage of threads.
    BlockingWork work{operations, pool, {2, 2}};
};

TEST_F(Work, PingsBeyondTheBoundAreRefusedNotQueued) {
    Outcome first, second, third;
    work.submit(PingParams{"1"}, first.completion());
    work.submit(PingParams{"2"}, second.completion());
    // Both pings now stand at the gate and fill the two places, so the third must be refused.
    ASSERT_TRUE(events.wait_for("ping 1") && events.wait_for("ping 2"));
    work.submit(PingParams{"3"}, third.completion());
    EXPECT_EQ(third.wait(), "busy");
    pings_gate.open();
    EXPECT_EQ(first.wait(), "200");
    EXPECT_EQ(second.wait(), "200");
    Outcome later;
    work.submit(PingParams{"4"}, later.completion());
    EXPECT_EQ(later.wait(), "200") << "a finished ping frees its place";
}

TEST_F(Work, StartsAndStopsRunOneAtATimeInAShortQueue) {
    Outcome running, waiting_one, waiting_two, over, ping;
    work.submit(StartParams{"a", "first"}, running.completion());
    // The start has left the queue and holds the lane. The stop "one" and the start "two" then
    // take both waiting places, and the stop "over" is one too many.
    ASSERT_TRUE(events.wait_for("start first"));
    work.submit(StopParams{"one"}, waiting_one.completion());
    work.submit(StartParams{"a", "two"}, waiting_two.completion());
    work.submit(StopParams{"over"}, over.completion());
    EXPECT_EQ(over.wait(), "busy");
    // Only the pings are let through; the start stays at its gate, so the next ping has to finish
    // beside a busy lane.
    pings_gate.open();
    work.submit(PingParams{"x"}, ping.completion());
    EXPECT_EQ(ping.wait(), "200") << "a ping waited behind the Core's queue";
    EXPECT_EQ(waiting_one.wait(50ms), "nothing");

    core_gate.open();
    EXPECT_EQ(running.wait(), "200");
    EXPECT_EQ(waiting_one.wait(), "200");
    EXPECT_EQ(waiting_two.wait(), "200");
    const auto order = events.events();
    // The waiting operations ran in the order of submission, and the refused stop "over" left no
    // entry.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.end()),
              (std::vector<std::string>{"start first", "ping x", "stop one", "start two"}));
}

TEST_F(Work, TheStopRefusesWhatWaitsAndLetsWhatRunsFinishBeforeTheRelease) {
    Outcome running, waiting, after_close;
    work.submit(StartParams{"a", "running"}, running.completion());
    ASSERT_TRUE(events.wait_for("start running"));
    work.submit(StopParams{"waiting"}, waiting.completion());

    work.close();
    EXPECT_EQ(waiting.wait(), "stopping") << "answered at once, not after the running start";
    work.submit(PingParams{"late"}, after_close.completion());
    EXPECT_EQ(after_close.wait(), "stopping");

    std::promise<void> released;
    auto release_done = released.get_future();
    // The release is submitted while the start is still at its gate, so it has to wait. The
    // promise is set by the second callback, which follows the release itself.
    work.release([&] { events.add("release"); }, [&] { released.set_value(); });
    EXPECT_EQ(release_done.wait_for(50ms), std::future_status::timeout)
        << "the release ran beside a start";
    core_gate.open();
    EXPECT_EQ(running.wait(), "200");
    ASSERT_EQ(release_done.wait_for(10s), std::future_status::ready);
    // Neither the waiting stop nor the late ping appears: both were answered without running.
    const auto order = events.events();
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.end()),
              (std::vector<std::string>{"start running", "release"}));
}

TEST_F(Work, AWithdrawnOperationThatHasNotBegunNeverRuns) {
    Outcome running, withdrawn;
    work.submit(StartParams{"a", "running"}, running.completion());
    ASSERT_TRUE(events.wait_for("start running"));
    // The running start keeps the lane at its gate, so this stop cannot begin before it is
    // withdrawn.
    const auto ticket = work.submit(StopParams{"withdrawn"}, withdrawn.completion());
    work.withdraw(ticket);
    EXPECT_EQ(withdrawn.wait(), "withdrawn");
    core_gate.open();
    EXPECT_EQ(running.wait(), "200");
    // The lane works in order, so once this later stop is answered, the withdrawn one would
    // already have had its turn. The log can then be checked without waiting.
    Outcome barrier;
    work.submit(StopParams{"after"}, barrier.completion());
    EXPECT_EQ(barrier.wait(), "200");
    EXPECT_FALSE(events.wait_for("stop withdrawn", 0ms));
}

TEST_F(Work, AnOperationThatThrowsEndsWithItsFailure) {
    // BlockingWork holds a reference to the operations, so a replacement made after its
    // construction takes effect. Nothing has been submitted yet, so no thread reads the function
    // meanwhile.
    operations.stop = [](const StopParams&) -> Reply { throw std::runtime_error("boom"); };
    Outcome failed;
    work.submit(StopParams{"s"}, failed.completion());
    EXPECT_EQ(failed.wait(), "boom");
}

// A submission whose thread cannot start is answered busy, as when its bound is reached, instead of
// waiting for a thread that no post would start again; the next one runs. The release, which
// cannot be answered so, runs on the caller's thread, so that the stop still ends.
TEST(BlockingWork, AThreadThatCannotStartWedgesNothing) {
    struct Case {
        const char* name;
        std::optional<Operation> first;  // none: the release
    };
    const Case cases[] = {
        {"a ping", PingParams{"first"}},
        {"a start", StartParams{"a", "first"}},
        {"a stop", StopParams{"first"}},
        {"the release", std::nullopt},
    };
    for (const auto& c : cases) {
        EventLog events;
        const HubOperations operations = testing::recording_operations(events);
        // A new pool for each case makes the case's own first submission the one that meets the
        // failed thread start; later starts succeed.
        BlockingPool pool(8, 10s, testing::failing_thread_starts({0}));
        BlockingWork work(operations, pool, {2, 2});
        if (!c.first) {
            work.close();
            // A plain bool is enough, since the release has to run on this thread, before the call
            // returns.
            bool released = false;
            work.release([&] { events.add("release"); }, [&] { released = true; });
            EXPECT_TRUE(released) << "not on the caller's thread";
            EXPECT_TRUE(events.wait_for("release", 0ms));
            continue;
        }
        Outcome first;
        work.submit(*c.first, first.completion());
        EXPECT_EQ(first.wait(), "busy") << c.name;
        Outcome ping, start;
        work.submit(PingParams{"next"}, ping.completion());
        work.submit(StartParams{"a", "next"}, start.completion());
        EXPECT_EQ(ping.wait(), "200") << c.name;
        EXPECT_EQ(start.wait(), "200") << c.name;
        auto ran = events.events();
        // The ping and the start may run side by side, so their entries can come in either order.
        std::ranges::sort(ran);
        EXPECT_EQ(ran, (std::vector<std::string>{"ping next", "start a next"}))
            << c.name << ": an operation answered busy ran";
        pool.join();  // the lane looks at `work` once more after its last completion
    }
}

}  // namespace
}  // namespace helper::hub
