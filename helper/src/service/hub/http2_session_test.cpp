/*
 * Drives a hub running in the same process over HTTP/2 and checks the replies, what reached the
 * operations and how the connection ends. A test submits its requests first and then pumps the
 * connection with run_until, because submitting alone writes nothing to the socket. Several
 * streams are therefore open on one connection at once, and each is checked by the id that submit
 * returned.
 */
#include "service/hub/hub_test_support.h"

#include <gtest/gtest.h>

namespace helper::hub::testing {
namespace {

// Both operations must be running at the same time for either to finish.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;

    // Counts the caller in and waits up to 5 s for a second one. A caller left alone gets false,
    // so a hub that served its streams one after another would fail the expectations instead of
    // hanging the test.
    bool meet() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        return changed.wait_for(lock, 5s, [&] { return arrived >= 2; });
    }
};

TEST(Http2, ConcurrentStreamsAreServedTogether) {
    Rendezvous rendezvous;
    HubOperations operations;
    operations.ping = [&](const PingParams& p) {
        return rendezvous.meet() ? ping_response(p.core_sha256) : ping_response(fail("alone"));
    };
    operations.start = [&](const StartParams& p) {
        return rendezvous.meet() ? json_response(StartReply{p.session_id, 1}, 200)
                                 : error_response("internalError", "alone", 500);
    };
    ServedHub hub(small_limits(), operations);
    H2Client client(hub.port());
    // %41 is the percent-encoded letter A, so the operation must receive "Ab"; the reply repeats
    // it, 2 bytes long.
    const auto ping = client.submit("GET", "/ping?coreSha256=%41b");
    const auto start = client.submit("POST", "/start", {{"content-type", "application/json"}},
                                     R"(["a","s"])");
    const auto logs = client.submit("GET", "/logs");
    const auto missing = client.submit("PUT", "/stop");
    ASSERT_TRUE(client.run_until([&] {
        return client.finished(ping) && client.finished(start) && client.finished(logs) &&
               client.finished(missing);
    }));

    const auto& ping_reply = client.responses[ping];
    EXPECT_EQ(ping_reply.status, 200u);
    EXPECT_EQ(ping_reply.body, "Ab");
    EXPECT_EQ(ping_reply.headers.at("x-nimbrel-helper-protocol"), "6");
    EXPECT_EQ(ping_reply.headers.at("content-length"), "2");
    EXPECT_EQ(client.responses[start].body, R"({"sessionId":"s","pid":1})");
    // The protocol header is expected on the ping reply and must be absent from the start reply.
    EXPECT_EQ(client.responses[start].headers.count("x-nimbrel-helper-protocol"), 0u);
    EXPECT_EQ(client.responses[logs].status, 200u);
    EXPECT_EQ(client.responses[logs].headers.at("cache-control"), "no-store");
    EXPECT_EQ(client.responses[missing].status, 404u);
    // The 404 ends its own stream only; the connection has to stay open for the others.
    EXPECT_FALSE(client.connection_closed);
}

TEST(Http2, BrowserRequestsAreForbidden) {
    ServedHub hub;
    H2Client client(hub.port());
    const auto with_origin = client.submit("GET", "/logs", {{"origin", "http://evil.example"}});
    // The authority names another host although the connection itself goes to loopback, so the
    // refusal has to come from the header.
    const auto foreign = client.submit("POST", "/start", {{":authority", "evil.example"}},
                                       R"(["a","s"])");
    const auto own = client.submit(
        "GET", "/logs", {{":authority", "127.0.0.1:" + std::to_string(hub.port())}});
    ASSERT_TRUE(client.run_until([&] {
        return client.finished(with_origin) && client.finished(foreign) && client.finished(own);
    }));
    EXPECT_EQ(client.responses[with_origin].status, 403u) << client.responses[with_origin].error_code;
    EXPECT_EQ(client.responses[foreign].status, 403u);
    EXPECT_EQ(client.responses[own].status, 200u);
    // The recording start operation would have left an event here, so an empty log shows that the
    // forbidden request was refused before it ran.
    EXPECT_TRUE(hub.events().events().empty());
}

TEST(Http2, OversizeBodiesAreRefused) {
    ServedHub hub;  // 256-byte bodies
    H2Client client(hub.port());
    // The test announces no length here: 300 bytes against a limit of 256 have to be noticed while
    // the body arrives.
    const auto streamed = client.submit("POST", "/start", {}, std::string(300, ' '));
    // Here content-length already says 300, which is over the limit before any of the body is
    // read.
    const auto announced = client.submit("POST", "/stop", {{"content-length", "300"}},
                                         std::string(300, ' '));
    const auto fine = client.submit("POST", "/stop", {}, R"({"sessionId":"s"})");
    ASSERT_TRUE(client.run_until([&] {
        return client.finished(streamed) && client.finished(announced) && client.finished(fine);
    }));
    EXPECT_EQ(client.responses[streamed].status, 413u);
    EXPECT_EQ(client.responses[announced].status, 413u);
    EXPECT_EQ(client.responses[announced].body,
              R"({"code":"invalidRequest","message":"request body too large"})");
    EXPECT_EQ(client.responses[fine].status, 200u);
    // The one event comes from the small body: neither refused request reached an operation, and
    // the refusals did not disturb their neighbour on the connection.
    EXPECT_EQ(hub.events().events(), std::vector<std::string>{"stop s"});
}

TEST(Http2, AnIdleConnectionIsClosedWithGoaway) {
    ServedHub hub;  // idle 600 ms
    H2Client client(hub.port());
    const auto logs = client.submit("GET", "/logs");
    ASSERT_TRUE(client.run_until([&] { return client.finished(logs); }));
    const auto began = std::chrono::steady_clock::now();
    // The condition never holds, so this returns when the server closes the connection or after 3
    // s.
    client.run_until([] { return false; }, 3s);
    EXPECT_TRUE(client.connection_closed);
    EXPECT_TRUE(client.goaway_last_stream);
    // The bound is below the 600 ms idle limit because the server may start counting before the
    // client has seen the end of the reply.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 400ms);
}

}  // namespace
}  // namespace helper::hub::testing
