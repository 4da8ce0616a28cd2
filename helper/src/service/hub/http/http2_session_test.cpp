#include <gtest/gtest.h>

#include "service/hub/http/testing/h2_client.h"
#include "service/hub/server/testing/served_hub.h"
#include "service/hub/http/testing/small_limits.h"

namespace helper::hub::testing {
namespace {

// Both operations must be running at the same time for either to finish.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;

    bool meet() {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        return changed.wait_for(lock, 5s, [&] { return arrived >= 2; });
    }
};

// The protocol itself is tested in memory (http2_protocol_test.cpp); over a socket, the session
// runs the operations of concurrent streams at the same time.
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
    const auto ping = client.submit("GET", "/ping?coreSha256=%41b");
    const auto start =
        client.submit("POST", "/start", {{"content-type", "application/json"}}, R"(["a","s"])");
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
    EXPECT_EQ(client.responses[start].headers.count("x-nimbrel-helper-protocol"), 0u);
    EXPECT_EQ(client.responses[logs].status, 200u);
    EXPECT_EQ(client.responses[logs].headers.at("cache-control"), "no-store");
    EXPECT_EQ(client.responses[missing].status, 404u);
    EXPECT_FALSE(client.connection_closed);
}

}  // namespace
}  // namespace helper::hub::testing
