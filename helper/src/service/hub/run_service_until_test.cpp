/*
 * Checks how the service starts and stops: shutdown lets requests in progress finish, on HTTP/1
 * and HTTP/2, and a start that fails returns its error. The drain tests hold an operation at a
 * Gate, ask for shutdown while it is blocked, look at the connections and only then open the gate.
 * The failure tests run the coroutine directly with block_on, since there is no served hub to talk
 * to.
 */
#include "service/hub/hub_test_support.h"

#include <gtest/gtest.h>

namespace helper::hub::testing {
namespace {

TEST(RunServiceUntil, DrainFinishesRequestsInProgressThenReleasesTheCore) {
    Gate gate;
    // The operation needs the hub's log, but the hub is built from the operations. The pointer is
    // filled in right after construction and must be set before the first request is sent.
    EventLog* events = nullptr;
    HubOperations operations;
    operations.start = [&](const StartParams& p) {
        events->add("start began");
        gate.wait();
        events->add("start finished");
        return json_response(StartReply{p.session_id, 9}, 200);
    };
    ServedHub hub(small_limits(), operations);
    events = &hub.events();

    Http1Client idle(hub.port());
    H2Client idle_h2(hub.port());
    idle_h2.run_until([] { return false; }, 100ms);  // settings exchanged
    Http1Client busy(hub.port());
    // The body ["a","s"] is exactly the 9 bytes announced.
    busy.send("POST /start HTTP/1.1\r\nContent-Length: 9\r\n\r\n[\"a\",\"s\"]");
    // Shutdown may be asked for only once the operation is running; earlier, the request might not
    // yet count as in progress.
    ASSERT_TRUE(hub.events().wait_for("start began"));

    hub.request_shutdown();
    EXPECT_TRUE(idle.closed_within(2s));
    idle_h2.run_until([] { return false; }, 2s);
    EXPECT_TRUE(idle_h2.connection_closed);
    // This client never opened a stream, so the last stream announced is 0.
    EXPECT_EQ(idle_h2.goaway_last_stream, 0);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // The listener closes at its own pace after the request for shutdown, so the port is tried
    // until it refuses or 2 s have passed.
    while (!connection_refused(hub.port()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(connection_refused(hub.port()));
    // The gate is still shut, so after 200 ms there must be no result yet.
    EXPECT_FALSE(hub.wait_result(200ms)) << "returned with a request in progress";

    gate.open();
    auto reply = busy.read_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body(), R"({"sessionId":"s","pid":9})");
    // The reply is delivered in full, but it tells the client that the connection will not be used
    // again.
    EXPECT_FALSE(reply->keep_alive());
    EXPECT_TRUE(busy.closed_within(2s));

    const auto result = hub.wait_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    // The exact list also shows the order: the release comes after the operation has finished, and
    // once only.
    EXPECT_EQ(hub.events().events(),
              (std::vector<std::string>{"start began", "start finished", "release"}));
}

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
    // The request leaves only while the client is being pumped, so waiting on the log alone would
    // never see the operation begin.
    client.run_until([&] { return !hub.events().events().empty(); }, 2s);
    ASSERT_TRUE(hub.events().wait_for("stop began"));
    hub.request_shutdown();
    ASSERT_TRUE(client.run_until([&] { return client.goaway_last_stream.has_value(); }));
    // The stop stream was accepted before the shutdown, so GOAWAY has to name it as the last one
    // that will still be served.
    EXPECT_EQ(*client.goaway_last_stream, stop);

    gate.open();
    ASSERT_TRUE(client.run_until([&] { return client.finished(stop); }));
    EXPECT_EQ(client.responses[stop].status, 200u);
    // Pumps on after the reply until the server closes the connection.
    client.run_until([] { return false; }, 2s);
    EXPECT_TRUE(client.connection_closed);
    const auto result = hub.wait_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
}

TEST(RunServiceUntil, ATakenPortFailsBeforeReady) {
    asio::io_context io;
    // Holds a port the system picked for as long as the test runs, so that the service's own bind
    // to it must fail.
    tcp::acceptor holder(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    AsyncRuntime runtime(1, 1);
    HubConfig config{{}, &runtime.blocking(), holder.local_endpoint(), small_limits(),
                     [](const std::error_code& ec) {
                         return "text of " + std::to_string(ec.value());
                     }};
    bool ready_called = false;
    auto shutdown_requested = std::make_shared<std::atomic<bool>>(false);
    const auto result = runtime.block_on(run_service_until(
        std::move(config),
        [&] {
            ready_called = true;
            return Result<>{};
        },
        shutdown_when(shutdown_requested)));
    ASSERT_FALSE(result);
    // The message joins the failed step with the text from the function given in the config, here
    // the error's number after "text of ".
    EXPECT_EQ(result.error().message,
              "bind helper server: text of " +
                  std::to_string(asio::error::address_in_use));
    // The bind comes before the ready callback, so a failed bind must leave it uncalled.
    EXPECT_FALSE(ready_called);
}

TEST(RunServiceUntil, AFailedReadyReturnsItsErrorWithoutServing) {
    AsyncRuntime runtime(1, 1);
    const auto port = free_port();
    HubConfig config{{}, &runtime.blocking(),
                     tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), small_limits(),
                     nullptr};
    bool released = false;
    config.operations.release_on_shutdown = [&] { released = true; };
    const ErrorChain expected = ErrorChain::from_message("report running").wrap("service");
    auto shutdown_requested = std::make_shared<std::atomic<bool>>(false);
    // The ready callback fails with the prepared error, which has to come back as it is, with
    // nothing wrapped around it.
    const auto result = runtime.block_on(run_service_until(
        std::move(config), [&]() -> Result<> { return std::unexpected(expected); },
        shutdown_when(shutdown_requested)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), expected);
    // The service never began serving, so there is nothing to release, and the port must be closed
    // again.
    EXPECT_FALSE(released);
    EXPECT_TRUE(connection_refused(port));
}

}  // namespace
}  // namespace helper::hub::testing
