/*
 * Runs the whole hub over loopback sockets, from the bind to the release, and checks what clients
 * see when it stops, is full or fails to start. The drain tests hold an operation in progress with
 * a gate, request shutdown, and then compare the order of logged events with the closing of
 * connections. The two startup failures call run_service_until directly, because ServedHub expects
 * a hub that becomes ready.
 */
#include "service/hub/server/run_service_until.h"

#include <gtest/gtest.h>

#include "service/caller/caller_check.h"
#include "service/caller/testing/fake_owner_system.h"
#include "service/hub/api/testing/event_log.h"
#include "service/hub/api/testing/gate.h"
#include "service/hub/http/testing/h2_client.h"
#include "service/hub/http/testing/http1_client.h"
#include "service/hub/http/testing/loopback.h"
#include "service/hub/server/testing/served_hub.h"
#include "service/hub/http/testing/small_limits.h"

namespace helper::hub::testing {
namespace {

// Covers each state a connection can be in when shutdown is requested: nothing sent, half a
// preface, idle in HTTP/1 and HTTP/2, and one with a running start. The idle ones must close while
// the start is still blocked; the hub returns only after that start is answered.
TEST(RunServiceUntil, DrainClosesIdleConnectionsAtOnceAndFinishesRequestsInProgress) {
    Gate gate;
    // The log belongs to the hub, which is built from these operations, so the pointer is filled
    // in afterwards. That is early enough: an operation runs only once a client sends a request.
    // The gate is declared before the hub and so outlives the pool threads that wait on it.
    EventLog* events = nullptr;
    HubOperations operations;
    operations.start = [&](const StartParams& p) {
        events->add("start began");
        gate.wait();
        events->add("start finished");
        return json_response(StartReply{p.session_id, 9}, 200);
    };
    // Every limit is 30 times the 2 s the closes are given: only the drain can close them in time.
    ServerLimits limits = small_limits();
    limits.head_timeout = limits.body_timeout = limits.idle_timeout = 60s;
    ServedHub hub(limits, operations);
    events = &hub.events();

    // Connected first, so they are accepted before the exchanges below.
    Http1Client silent(hub.port());
    Http1Client partial_preface(hub.port());
    partial_preface.send("PRI * HTTP/2.0\r\n");
    Http1Client idle(hub.port());
    idle.send("GET /logs HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(idle.read_response());
    H2Client idle_h2(hub.port());
    const auto logs = idle_h2.submit("GET", "/logs");
    ASSERT_TRUE(idle_h2.run_until([&] { return idle_h2.finished(logs); }));
    Http1Client busy(hub.port());
    busy.send("POST /start HTTP/1.1\r\nContent-Length: 9\r\n\r\n[\"a\",\"s\"]");
    ASSERT_TRUE(hub.events().wait_for("start began"));

    hub.request_shutdown();
    EXPECT_TRUE(silent.closed_within(2s)) << "a connection that sent nothing";
    EXPECT_TRUE(partial_preface.closed_within(2s)) << "an incomplete HTTP/2 preface";
    EXPECT_TRUE(idle.closed_within(2s)) << "HTTP/1 between requests";
    // The predicate never holds, so this only keeps the client reading for up to 2 s; the outcome
    // is in connection_closed.
    idle_h2.run_until([] { return false; }, 2s);
    EXPECT_TRUE(idle_h2.connection_closed) << "HTTP/2 without an open stream";
    EXPECT_EQ(idle_h2.goaway_last_stream, logs);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!connection_refused(hub.port()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(connection_refused(hub.port()));
    // An empty optional means that run_service_until has not returned yet; the start still waits
    // at the gate.
    EXPECT_FALSE(hub.wait_result(200ms)) << "returned with a request in progress";

    gate.open();
    auto reply = busy.read_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), R"({"sessionId":"s","pid":9})");
    // The reply itself tells the client that the connection will not be reused.
    EXPECT_FALSE(reply->keep_alive());
    EXPECT_TRUE(busy.closed_within(2s));

    const auto result = hub.wait_result();
    // The outer optional says that the hub returned in time, the inner result that it returned
    // without an error.
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    // The release comes last: it must not overtake a start that is still running.
    EXPECT_EQ(hub.events().events(),
              (std::vector<std::string>{"start began", "start finished", "release"}));
}

// GOAWAY names the last stream the server will still process. The gate opens only after the client
// has seen it, so the announcement has to arrive while the stop is running, and the stop must
// still get its full reply.
TEST(RunServiceUntil, Http2DrainAnnouncesTheLastStreamAndFinishesIt) {
    Gate gate;
    EventLog* events = nullptr;
    HubOperations operations;
    operations.stop = [&](const StopParams& p) {
        events->add("stop began");
        gate.wait();
        return json_response(StopReply{p.session_id, true, std::nullopt}, 200);
    };
    ServedHub hub(small_limits(), operations);
    events = &hub.events();

    H2Client client(hub.port());
    const auto stop = client.submit("POST", "/stop", {}, R"(["s"])");
    client.run_until([&] { return !hub.events().events().empty(); }, 2s);
    ASSERT_TRUE(hub.events().wait_for("stop began"));
    hub.request_shutdown();
    ASSERT_TRUE(client.run_until([&] { return client.goaway_last_stream.has_value(); }));
    EXPECT_EQ(*client.goaway_last_stream, stop);

    gate.open();
    ASSERT_TRUE(client.run_until([&] { return client.finished(stop); }));
    EXPECT_EQ(client.responses[stop].status, 200u);
    client.run_until([] { return false; }, 2s);
    EXPECT_TRUE(client.connection_closed);
    const auto result = hub.wait_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

// Nothing but the interrupt opens the gate, so the start can end only if the hub interrupts it
// when the 300 ms grace is over. Without that call the start would block its thread and the
// release behind it.
TEST(RunServiceUntil, WhenTheGraceIsOverEveryConnectionClosesAndOperationsAreInterrupted) {
    Gate gate;
    EventLog* events = nullptr;
    HubOperations operations;
    operations.start = [&](const StartParams& p) {
        events->add("start began");
        gate.wait();  // until interrupted
        events->add("start ended");
        return json_response(StartReply{p.session_id, 9}, 200);
    };
    operations.interrupt = [&] {
        events->add("interrupt");
        gate.open();
    };
    ServerLimits limits = small_body_limits();
    limits.stop_grace = 300ms;
    ServedHub hub(limits, operations);
    events = &hub.events();

    Http1Client busy(hub.port());
    busy.send("POST /start HTTP/1.1\r\nContent-Length: 9\r\n\r\n[\"a\",\"s\"]");
    ASSERT_TRUE(hub.events().wait_for("start began"));
    // A stop behind the start: once the stop begins it must never run.
    Http1Client waiting(hub.port());
    // The stop operation is left to ServedHub, which fills in a recording one; had it run, the
    // exact list of events at the end would not match.
    waiting.send("POST /stop HTTP/1.1\r\nContent-Length: 5\r\n\r\n[\"s\"]");

    hub.request_shutdown();
    // Accepted in time, the stop is answered 503; otherwise its connection just closes.
    if (const auto refused = waiting.read_response(10s)) {
        EXPECT_EQ(refused->result_int(), 503);
    }
    // Every deadline is 60 s: only the grace's end can close the busy connection this soon.
    EXPECT_TRUE(busy.closed_within(10s));
    const auto result = hub.wait_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    // The interrupt precedes the end of the start that it unblocks, and the release waits for that
    // start.
    EXPECT_EQ(hub.events().events(), (std::vector<std::string>{"start began", "interrupt",
                                                               "start ended", "release"}));
}

// With a bound of 3, the newcomer is the fourth connection. The hub closes idle[0] and serves the
// newcomer, which leaves three open: the newcomer, idle[1] and idle[2].
TEST(RunServiceUntil, PastTheConnectionBoundTheLongestIdleMakesRoom) {
    ServerLimits limits = small_body_limits();
    limits.max_connections = 3;
    ServedHub hub(limits);
    // Connections that sent nothing yet, accepted in the order they connected.
    std::vector<std::unique_ptr<Http1Client>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Http1Client>(hub.port()));
    Http1Client newcomer(hub.port());
    newcomer.send("GET /logs HTTP/1.1\r\n\r\n");
    const auto reply = newcomer.read_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200);
    EXPECT_TRUE(idle[0]->closed_within(10s)) << "the longest idle connection";
    // The other two must still be served, which shows that only one connection was given up.
    for (int i = 1; i < 3; ++i) {
        idle[i]->send("GET /logs HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(idle[i]->read_response()) << i;
    }
}

// The holder is named when the table names it; the system's text ends the description.
TEST(RunServiceUntil, ATakenPortFailsBeforeReadyNamingItsHolder) {
    asio::io_context io;
    // The constructor binds and listens right away, so the port is held although `io` never runs.
    tcp::acceptor holder(io, loopback(0), false);  // no SO_REUSEADDR: a plain holder
    const auto taken = holder.local_endpoint();
    const std::string port = std::to_string(taken.port());
    // The config below renders an error as its number, which keeps the expected text free of the
    // system's language and wording.
    const std::string system_text = "text of " + std::to_string(asio::error::address_in_use);
    struct Case {
        const char* name;
        std::optional<std::uint32_t> holder_pid;
        std::string expected;
    };
    const Case cases[] = {
        {"no caller check", std::nullopt,
         "bind helper server: port " + port + " is in use by another process: " + system_text},
        {"the table names the holder", 1234,
         "bind helper server: port " + port +
             " is in use by process 1234 (holder.exe): " + system_text},
    };
    for (const auto& c : cases) {
        AsyncRuntime runtime(1, 1);
        HubConfig config;
        config.blocking_pool = &runtime.blocking();
        config.endpoint = taken;
        config.limits = small_limits();
        config.describe_system_error = [](const std::error_code& ec) {
            return "text of " + std::to_string(ec.value());
        };
        if (c.holder_pid) {
            auto system = std::make_unique<caller::testing::FakeOwnerSystem>();
            // A listening row with exactly the wanted address and port leads to the pid, and the
            // pid to the image path, of which the message shows only the file name. Without a
            // caller check nothing is looked up and the message says "another process".
            system->add_row({{taken.address().to_v4().to_uint(), taken.port()},
                             {},
                             caller::tcp_state_listen,
                             *c.holder_pid});
            system->add_process(*c.holder_pid, {u"C:\\Tools\\holder.exe", {}});
            config.caller_check = std::make_shared<caller::CallerCheck>(std::move(system), u"");
        }
        bool ready_called = false;
        // The flag is never set: the call has to return because of the bind error, not a shutdown.
        auto shutdown_requested = std::make_shared<std::atomic<bool>>(false);
        const auto result = runtime.block_on(run_service_until(
            std::move(config),
            [&] {
                ready_called = true;
                return Result<>{};
            },
            shutdown_when(shutdown_requested)));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.expected) << c.name;
        EXPECT_FALSE(ready_called) << c.name;
    }
}

// Here the bind succeeds and `on_ready` fails. on_listening runs before it, so the test learns the
// port that the system picked for port 0 and can probe it afterwards.
TEST(RunServiceUntil, AFailedReadyReturnsItsErrorWithoutServing) {
    AsyncRuntime runtime(1, 1);
    std::uint16_t port = 0;
    HubConfig config;
    config.blocking_pool = &runtime.blocking();
    config.endpoint = any_loopback_port;
    config.limits = small_limits();
    config.on_listening = [&](const tcp::endpoint& bound) { port = bound.port(); };
    bool released = false;
    config.operations.release_on_shutdown = [&] { released = true; };
    const ErrorChain expected = ErrorChain::from_message("report running").wrap("service");
    auto shutdown_requested = std::make_shared<std::atomic<bool>>(false);
    const auto result = runtime.block_on(run_service_until(
        std::move(config), [&]() -> Result<> { return std::unexpected(expected); },
        shutdown_when(shutdown_requested)));
    ASSERT_FALSE(result);
    // The error comes back as it was, without the prefix that bind errors get.
    EXPECT_EQ(result.error(), expected);
    // The release belongs to the end of serving, which was never reached.
    EXPECT_FALSE(released);
    ASSERT_NE(port, 0);
    // The listener is a local of the coroutine, so returning early closes it and frees the port.
    EXPECT_TRUE(connection_refused(port));
}

}  // namespace
}  // namespace helper::hub::testing
