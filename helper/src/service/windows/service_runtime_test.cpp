/*
 * Runs run_service on a real AsyncRuntime with a scripted hub, and checks the exact status rows,
 * events and error that a run leaves. FakeServiceHost plays the service manager: it keeps the
 * reported rows and passes controls to answer_service_control through the registered state.
 * FakeEventLog asks that host for its row count at each event, which makes the order of events and
 * rows testable. A serving hub returns only after a stop, so a test either sends one from inside
 * the run or starts the run with std::async and sends it from the test thread.
 */
#include "service/windows/service_runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "service/windows/error_report.h"

namespace helper::service {
namespace {

using namespace std::chrono_literals;

// Records every report (also failed ones) and lets a test wait for one.
class FakeServiceHost : public ServiceHost {
public:
    std::optional<std::uint32_t> fail_register;
    // Reports of these rows fail with the paired code.
    std::vector<std::pair<ServiceStatusRow, std::uint32_t>> failing_rows;
    // Sends a stop request as soon as the service reports that it runs.
    bool stop_when_running = false;

    CallResult<> register_control_handler(ControlHandlerState& state) override {
        // A failed registration stores no state, so control() goes on answering 1062 as if no
        // service were active.
        if (fail_register) return std::unexpected(*fail_register);
        std::lock_guard lock(mutex_);
        state_ = &state;
        return {};
    }
    CallResult<> report_status(const ServiceStatusRow& row) override {
        {
            // The lock ends with this block because control() below takes the same mutex, which is
            // not recursive; holding it across that call would deadlock. The row is stored before
            // any scripted failure is looked up, so expected rows include the ones whose report
            // failed.
            std::lock_guard lock(mutex_);
            rows_.push_back(row);
            changed_.notify_all();
        }
        // This runs inside the hub's ready() call, so the stop signal is already set by the time
        // the hub awaits its shutdown.
        if (stop_when_running && row == running_row) control(1);
        for (const auto& [failing, code] : failing_rows) {
            if (failing == row) return std::unexpected(code);
        }
        return {};
    }
    std::string describe_error(std::uint32_t code) override {
        return "system text (os error " + std::to_string(code) + ")";
    }

    std::vector<ServiceStatusRow> rows() {
        std::lock_guard lock(mutex_);
        return rows_;
    }
    bool wait_for(const ServiceStatusRow& row, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        // The predicate searches all rows kept so far, so a row reported before this call is found
        // at once and no notification can be missed. False means that the limit passed without it.
        return changed_.wait_for(
            lock, limit, [&] { return std::find(rows_.begin(), rows_.end(), row) != rows_.end(); });
    }
    // What the service manager's thread does with a control request.
    std::uint32_t control(std::uint32_t code) {
        ControlHandlerState* state = nullptr;
        {
            // Only the pointer is read under the lock; the handler itself runs unlocked, on the
            // caller's thread. The state must therefore outlive the host's use of it, which the
            // tests ensure by keeping both in the same scope.
            std::lock_guard lock(mutex_);
            state = state_;
        }
        return state == nullptr ? 1062u : answer_service_control(*state, code);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ServiceStatusRow> rows_;
    ControlHandlerState* state_ = nullptr;
};

// Records each event with the number of status rows reported before it.
class FakeEventLog : public ServiceEventLog {
public:
    struct Entry {
        ServiceEvent event;
        std::string text;
        std::size_t rows_before;
        bool operator==(const Entry&) const = default;
    };
    // Keeps a reference, so the host has to be declared before the log and outlive it.
    explicit FakeEventLog(FakeServiceHost& host) : host_(host) {}
    void report(ServiceEvent event, const std::string& text) override {
        std::lock_guard lock(mutex_);
        // rows() takes the host's mutex while this log's own is held. The host never calls the
        // log, so the two are locked in one order only.
        entries_.push_back({event, text, host_.rows().size()});
    }
    std::vector<Entry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    FakeServiceHost& host_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

RuntimeFactory small_runtime() {
    // Each call builds a new runtime, because run_service stops and destroys the one it receives.
    return [] {
        return Result<std::unique_ptr<hub::AsyncRuntime>>(
            std::make_unique<hub::AsyncRuntime>(2, 2));
    };
}

// A hub that behaves as the real one promises: ready, serve until shutdown, return.
HubRun serving_hub() {
    return [](hub::AsyncRuntime&, hub::OnReady ready,
              hub::Shutdown shutdown) -> boost::asio::awaitable<Result<>> {
        // When the running row cannot be reported, the hub returns that error without awaiting
        // shutdown, so no stopping row appears.
        if (auto r = ready(); !r) co_return r;
        // Awaiting shutdown is what reports the stopping row; returning only afterwards puts it
        // ahead of the stopped row.
        co_await std::move(shutdown);
        co_return Result<>{};
    };
}

const ServiceStatusRow stopped_ok = stopped_row;

// Stopped on an error: ERROR_SERVICE_SPECIFIC_ERROR with the failure class as the service's code.
ServiceStatusRow stopped_failed(std::uint32_t code) { return {1, 0, 1066, 0, 0, code}; }

// The other tests compare against the named rows and would follow a changed constant unnoticed.
// Here the values are written out, so such a change fails.
TEST(ServiceRuntime, RowsAreExactlyAsTheServiceManagerExpects) {
    EXPECT_EQ(starting_row, (ServiceStatusRow{2, 0, 0, 1, 10000, 0}));
    EXPECT_EQ(running_row, (ServiceStatusRow{4, 1, 0, 0, 0, 0}));
    EXPECT_EQ(stopping_row, (ServiceStatusRow{3, 0, 0, 1, 10000, 0}));
    EXPECT_EQ(stopped_ok, (ServiceStatusRow{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(failed_row(ServiceFailure::runtime), stopped_failed(1));
    EXPECT_EQ(failed_row(ServiceFailure::bind), stopped_failed(2));
    EXPECT_EQ(failed_row(ServiceFailure::ready_report), stopped_failed(3));
    EXPECT_EQ(failed_row(ServiceFailure::hub), stopped_failed(4));
}

TEST(ServiceRuntime, ControlAnswers) {
    ControlHandlerState state;
    auto signal = StopSignal::create();
    state.stop = std::move(signal.sender);
    // The list leaves out 1 (stop) and 4 (interrogate), the two controls that are answered with 0;
    // the rest must give error_call_not_implemented.
    for (const std::uint32_t code : {2u, 3u, 5u, 6u, 13u, 14u, 15u, 128u, 255u}) {
        EXPECT_EQ(answer_service_control(state, code), 120u) << code;
    }
    EXPECT_EQ(answer_service_control(state, 4), 0u);
    // Interrogation succeeds too, so the return value alone would not show that it leaves the stop
    // signal untouched.
    EXPECT_FALSE(signal.receiver.is_set());
    EXPECT_EQ(answer_service_control(state, 1), 0u);
    EXPECT_TRUE(signal.receiver.is_set());
}

TEST(ServiceRuntime, StopRequestRunsThroughStoppingToStopped) {
    FakeServiceHost host;
    FakeEventLog events(host);
    ControlHandlerState state;
    // run_service blocks until the hub returns, so it gets a thread of its own while this one acts
    // as the service manager.
    auto run = std::async(std::launch::async, [&] {
        return run_service(host, events, state, small_runtime(), serving_hub());
    });
    // The handler is registered before any row is reported, so once this row is seen, control()
    // reaches the service and no longer answers 1062.
    ASSERT_TRUE(host.wait_for(running_row));
    EXPECT_EQ(host.control(4), 0u);
    EXPECT_EQ(host.control(1), 0u);
    EXPECT_EQ(host.control(1), 0u);  // a second stop changes nothing
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(run.get());
    EXPECT_EQ(host.rows(),
              (std::vector<ServiceStatusRow>{starting_row, running_row, stopping_row, stopped_ok}));
    EXPECT_TRUE(events.entries().empty()) << "a clean stop writes nothing to the Event Log";
    // The handler's state outlives the run: a late control is still answered.
    EXPECT_EQ(host.control(1), 0u);
    EXPECT_EQ(host.control(4), 0u);
}

TEST(ServiceRuntime, StopRequestedBeforeTheHubWaitsIsNotLost) {
    FakeServiceHost host;
    FakeEventLog events(host);
    ControlHandlerState state;
    const HubRun hub = [&host](hub::AsyncRuntime&, hub::OnReady ready,
                               hub::Shutdown shutdown) -> boost::asio::awaitable<Result<>> {
        if (auto r = ready(); !r) co_return r;
        // The stop arrives after ready() but before anything waits for it. The signal has to
        // remember it, or the next line would wait forever.
        host.control(1);
        co_await std::move(shutdown);
        co_return Result<>{};
    };
    ASSERT_TRUE(run_service(host, events, state, small_runtime(), hub));
    EXPECT_EQ(host.rows(),
              (std::vector<ServiceStatusRow>{starting_row, running_row, stopping_row, stopped_ok}));
}

// The event is written before the stopped row, after which the process may be ended at any time.
TEST(ServiceRuntime, HubFailingBeforeReadyIsABindFailureThatNeverStarted) {
    FakeServiceHost host;
    FakeEventLog events(host);
    ControlHandlerState state;
    const HubRun port_taken = [](hub::AsyncRuntime&, hub::OnReady,
                                 hub::Shutdown) -> boost::asio::awaitable<Result<>> {
        // Neither ready nor shutdown is used: progress stays at starting, which gives failure
        // class 2, and the rows contain no running or stopping entry.
        co_return Result<>{fail("bind hub listener")};
    };
    const auto result = run_service(host, events, state, small_runtime(), port_taken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (ErrorChain{"run helper service", {"bind hub listener"}}));
    EXPECT_EQ(host.rows(), (std::vector<ServiceStatusRow>{starting_row, stopped_failed(2)}));
    EXPECT_EQ(events.entries(),
              (std::vector<FakeEventLog::Entry>{
                  {ServiceEvent::start_failed,
                   "Error: run helper service\n\nCaused by:\n    bind hub listener", 1}}));
}

// The exception sets hub_threw, which selects failure class 4, while the running row already sent
// makes the event stopped_on_error and not start_failed.
TEST(ServiceRuntime, HubThrowingWhileServingEndsWithTheStoppedRow) {
    FakeServiceHost host;
    FakeEventLog events(host);
    ControlHandlerState state;
    // Fails as a serving hub would: its stop wait is pending and a connection still waits.
    const HubRun throwing = [](hub::AsyncRuntime&, hub::OnReady ready,
                               hub::Shutdown shutdown) -> boost::asio::awaitable<Result<>> {
        if (auto r = ready(); !r) co_return r;
        const auto executor = co_await boost::asio::this_coro::executor;
        // Spawned separately, the stop wait survives the hub's own coroutine. No stop is ever
        // sent, so only abandon_waits() gets rid of it before the runtime is destroyed.
        boost::asio::co_spawn(executor, std::move(shutdown), boost::asio::detached);
        auto idle_connection = std::make_shared<boost::asio::steady_timer>(executor, 1h);
        // The handler holds a reference to its own timer, which keeps the wait pending after the
        // coroutine's locals are gone. Its hour is far longer than the 30 seconds allowed below,
        // so expiry cannot end the run in time.
        idle_connection->async_wait([idle_connection](const boost::system::error_code&) {});
        throw std::runtime_error("out of memory");
    };
    auto run = std::async(std::launch::async, [&] {
        return run_service(host, events, state, small_runtime(), throwing);
    });
    // The destructor of a std::async future waits for its thread, so merely leaving the test with
    // an unfinished run would hang as well.
    if (run.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the service never ended after its hub failed";
        std::abort();  // the run would hold the test process forever
    }
    const auto result = run.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (ErrorChain{"run helper service", {"out of memory"}}));
    // There is no stopping row, since the stop wait is dropped without completing.
    EXPECT_EQ(host.rows(),
              (std::vector<ServiceStatusRow>{starting_row, running_row, stopped_failed(4)}));
    EXPECT_EQ(events.entries(),
              (std::vector<FakeEventLog::Entry>{
                  {ServiceEvent::stopped_on_error,
                   "Error: run helper service\n\nCaused by:\n    out of memory", 2}}));
    EXPECT_EQ(host.control(1), 0u);  // a late stop reaches no dead loop
}

// Each failing step: its error, the rows up to the stop with the step's failure class, and one
// event, written before the last row, that tells a start that failed from a stop on an error.
TEST(ServiceRuntime, FailuresOfEachStep) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceHost&)> arrange;
        RuntimeFactory runtime;
        ErrorChain expected;
        std::vector<ServiceStatusRow> rows;
        ServiceEvent event;
        std::size_t rows_before_event;
    };
    // The cases run on the test's own thread, so each has to end by itself: by its failure, or in
    // the last case by a stop sent from within.
    const std::vector<Case> cases = {
        {"register",
         [](FakeServiceHost& host) { host.fail_register = 5; },
         small_runtime(),
         ErrorChain{"register helper service control handler", {"system text (os error 5)"}},
         {},
         ServiceEvent::start_failed,
         0},
        {"starting row",
         [](FakeServiceHost& host) {
             // The failed report is still recorded, hence one row. run_service returns right
             // there, with no runtime created and no stopped row attempted.
             host.failing_rows = {{starting_row, 6}};
         },
         small_runtime(),
         ErrorChain{"report helper service startup", {"system text (os error 6)"}},
         {starting_row},
         ServiceEvent::start_failed,
         1},
        {"runtime",
         [](FakeServiceHost&) {},
         [] {
             // From this step on, a failure also reports a stopped row. The event precedes it, so
             // it sees 1 of the 2 rows.
             return Result<std::unique_ptr<hub::AsyncRuntime>>(
                 fail("Resource temporarily unavailable"));
         },
         ErrorChain{"create helper runtime", {"Resource temporarily unavailable"}},
         {starting_row, stopped_failed(1)},
         ServiceEvent::start_failed,
         1},
        {"running row",
         [](FakeServiceHost& host) {
             // The failure passes from ready() through the hub and is then wrapped, which gives a
             // chain of three texts. The service never counted as running, so the event is
             // start_failed and the class is 3.
             host.failing_rows = {{running_row, 6}};
         },
         small_runtime(),
         ErrorChain{"run helper service",
                    {"report helper service running", "system text (os error 6)"}},
         {starting_row, running_row, stopped_failed(3)},
         ServiceEvent::start_failed,
         2},
        {"stopped row after a successful run",
         [](FakeServiceHost& host) {
             // Here the failure is the last report itself, so its event can only follow it: all 4
             // rows are counted before the event.
             host.failing_rows = {{stopped_ok, 6}};
             // Without this stop the serving hub would wait forever and the case would never reach
             // its stopped row.
             host.stop_when_running = true;
         },
         small_runtime(),
         ErrorChain{"report helper service stopped", {"system text (os error 6)"}},
         {starting_row, running_row, stopping_row, stopped_ok},
         ServiceEvent::stopped_on_error,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceHost host;
        FakeEventLog events(host);
        ControlHandlerState state;
        c.arrange(host);
        const auto result = run_service(host, events, state, c.runtime, serving_hub());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(host.rows(), c.rows);
        std::string text = render_error_report(c.expected);
        // The report ends in a newline, which run_service strips before it writes the event.
        text.pop_back();
        EXPECT_EQ(events.entries(),
                  (std::vector<FakeEventLog::Entry>{{c.event, text, c.rows_before_event}}));
    }
}

TEST(ServiceRuntime, FailedStoppingRowIsIgnored) {
    FakeServiceHost host;
    FakeEventLog events(host);
    // shutdown() discards the result of this report, so the run must still succeed, write the
    // stopped row and return no error.
    host.failing_rows = {{stopping_row, 6}};
    ControlHandlerState state;
    auto run = std::async(std::launch::async, [&] {
        return run_service(host, events, state, small_runtime(), serving_hub());
    });
    ASSERT_TRUE(host.wait_for(running_row));
    host.control(1);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(run.get());
    EXPECT_EQ(host.rows(),
              (std::vector<ServiceStatusRow>{starting_row, running_row, stopping_row, stopped_ok}));
}

// Work on the runtime's blocking pool still sees the stopped row: the runtime is torn down after.
TEST(ServiceRuntime, RuntimeIsTornDownOnlyAfterTheStoppedRow) {
    FakeServiceHost host;
    FakeEventLog events(host);
    ControlHandlerState state;
    // Written on a blocking pool thread and read here. run_service joins the pool before it
    // returns, so the job has finished by the time of the final check.
    std::atomic<bool> saw_stopped_row_before_teardown = false;
    const HubRun hub = [&](hub::AsyncRuntime& runtime, hub::OnReady ready,
                           hub::Shutdown shutdown) -> boost::asio::awaitable<Result<>> {
        // The job occupies the pool until the stopped row appears. If the runtime were joined
        // before that report, the join would wait for the job, the job would time out after 5
        // seconds and the flag would stay false.
        EXPECT_TRUE(runtime.blocking().post(
            [&] { saw_stopped_row_before_teardown = host.wait_for(stopped_ok, 5s); }));
        if (auto r = ready(); !r) co_return r;
        host.control(1);
        co_await std::move(shutdown);
        co_return Result<>{};
    };
    ASSERT_TRUE(run_service(host, events, state, small_runtime(), hub));
    EXPECT_TRUE(saw_stopped_row_before_teardown);
}

}  // namespace
}  // namespace helper::service
