#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/caller/caller_check.h"
#include "service/caller/testing/fake_owner_system.h"
#include "service/hub/api/testing/gate.h"
#include "service/hub/http/testing/h2_client.h"
#include "service/hub/http/testing/h2_frames.h"
#include "service/hub/http/testing/http1_client.h"
#include "service/hub/http/testing/raw_peer.h"
#include "service/hub/http/testing/small_limits.h"
#include "service/hub/server/testing/served_hub.h"

namespace helper::hub::testing {
namespace {

constexpr std::string_view refused_body =
    R"({"code":"forbidden","message":"caller is not allowed"})";
constexpr std::string_view goaway_header = std::string_view("\0\0\x08\x07", 4);

// A hub that refuses every caller: the table lists no connection, so no caller is found. Nor does
// it list the listener, which is no evidence of a system without owners: callers are checked.
ServedHub refusing_hub(ServerLimits limits) {
    return ServedHub(limits, {},
                     std::make_shared<caller::CallerCheck>(
                         std::make_unique<caller::testing::FakeOwnerSystem>(),
                         u"C:\\Velmora\\helper\\helper.exe"));
}

std::string authority(const ServedHub& hub) { return "127.0.0.1:" + std::to_string(hub.port()); }

TEST(RefusalSession, ARefusedHttp2ClientReadsTheAnswerOnEachStreamThenTheGoaway) {
    auto hub = refusing_hub(small_body_limits());
    H2Client client(hub.port());
    const auto logs = client.submit("GET", "/logs");
    const auto start = client.submit("POST", "/start", {}, R"(["a","s"])");
    const auto stop = client.submit("POST", "/stop", {}, std::string(300, ' '));
    ASSERT_TRUE(client.run_until([&] { return client.goaway_last_stream.has_value(); }));
    EXPECT_EQ(client.goaway_last_stream, stop);
    for (const auto stream : {logs, start, stop}) {
        EXPECT_EQ(client.responses[stream].status, 403u);
        EXPECT_EQ(client.responses[stream].body, refused_body);
    }
    client.run_until([] { return false; }, 3s);
    EXPECT_TRUE(client.connection_closed);
    EXPECT_TRUE(hub.events().events().empty()) << "no operation ran";
}

// Frames a peer sends after its answer (HTTP/2's SETTINGS ACK, the rest of an HTTP/1 request) are
// read away: a connection closed with them unread is reset, and a Windows peer then drops the
// answer it had not read yet. Here the hub's reset shows as a send that fails.
TEST(RefusalSession, APeerThatSendsAfterItsAnswerIsNotReset) {
    auto hub = refusing_hub(small_body_limits());
    const struct {
        const char* name;
        std::string request;
        std::string answered;  // the end of the answer
        std::string late;
    } cases[] = {
        {"HTTP/2, its SETTINGS ACK late",
         client_preface() + request_headers(1, false, "/logs", authority(hub)),
         std::string(goaway_header), settings_ack()},
        {"HTTP/1, its body late", "POST /start HTTP/1.1\r\nContent-Length: 9\r\n\r\n",
         std::string(refused_body), R"(["a","s"])"},
    };
    for (const auto& c : cases) {
        RawPeer peer(hub.port());
        ASSERT_TRUE(peer.send(c.request)) << c.name;
        ASSERT_TRUE(peer.wait_for(c.answered)) << c.name;
        std::this_thread::sleep_for(200ms);  // an abrupt close would have come by now
        EXPECT_TRUE(peer.send(c.late)) << c.name;
        std::this_thread::sleep_for(200ms);  // and a reset for what came late
        EXPECT_TRUE(peer.send(c.late)) << c.name << ": reset";
        const auto [received, ended] = peer.read_to_end();
        EXPECT_NE(received.find(refused_body), std::string::npos) << c.name;
        EXPECT_EQ(ended, asio::error::eof) << c.name << ": " << ended.message();
    }
}

// However a connection that is not served spends its time, it gets a head's time (300 ms here)
// from its verdict to its answer, then the linger's 2 s, and is closed.
TEST(RefusalSession, AConnectionThatIsNotServedHasAHeadsTimeAsAWhole) {
    auto hub = refusing_hub(small_limits());
    std::uint32_t stream = 1;
    const std::string head = "GET /logs HTTP/1.1\r\nX-Filler: ";
    std::size_t sent = 0;
    const struct {
        const char* name;
        std::string first;
        std::function<std::string()> next;
    } cases[] = {
        {"HTTP/2, a new head that never ends every 100 ms", client_preface(),
         [&] {
             stream += 2;
             return request_headers(stream, false, "/logs", authority(hub), false);
         }},
        {"HTTP/2, pings and no request", client_preface(),
         [] { return frame('\x06', 0, 0, std::string(8, '\0')); }},
        {"HTTP/1, a head a byte at a time", "", [&] { return std::string(1, head[sent++ % 10]); }},
        {"nothing", "", [] { return std::string(); }},
    };
    for (const auto& c : cases) {
        RawPeer peer(hub.port());
        ASSERT_TRUE(peer.send(c.first)) << c.name;
        EXPECT_TRUE(peer.ended_while_sending(c.next, 100ms, 10s)) << c.name;
    }
}

// With every admitted place held by a request in progress, a newcomer is answered 503, on either
// protocol, and closed.
TEST(RefusalSession, ATurnedAwayConnectionIsToldToTryAgain) {
    Gate began;
    Gate gate;
    HubOperations operations;
    operations.start = [&](const StartParams& p) {
        began.open();
        gate.wait();
        return json_response(StartReply{p.session_id, 1}, 200);
    };
    ServerLimits limits = small_body_limits();
    limits.max_connections = 1;
    ServedHub hub(limits, operations);
    Http1Client busy(hub.port());
    busy.send("POST /start HTTP/1.1\r\nContent-Length: 9\r\n\r\n[\"a\",\"s\"]");
    ASSERT_TRUE(began.wait());

    Http1Client http1(hub.port());
    http1.send("GET /ping?coreSha256=00 HTTP/1.1\r\n\r\n");
    const auto reply = http1.read_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 503);
    EXPECT_EQ((*reply)["Retry-After"], "1");
    EXPECT_EQ((*reply)["x-nimbrel-helper-protocol"], "6");
    EXPECT_FALSE(reply->keep_alive());
    EXPECT_TRUE(http1.closed_within(5s));

    H2Client http2(hub.port());
    const auto ping = http2.submit("GET", "/ping?coreSha256=00");
    ASSERT_TRUE(http2.run_until([&] { return http2.goaway_last_stream.has_value(); }));
    EXPECT_EQ(http2.responses[ping].status, 503u);
    EXPECT_EQ(http2.responses[ping].headers["retry-after"], "1");
    gate.open();
    const auto started = busy.read_response();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->result_int(), 200);
}

}  // namespace
}  // namespace helper::hub::testing
