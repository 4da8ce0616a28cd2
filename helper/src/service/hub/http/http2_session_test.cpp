#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "service/hub/api/testing/gate.h"
#include "service/hub/http/testing/h2_client.h"
#include "service/hub/http/testing/h2_frames.h"
#include "service/hub/http/testing/raw_peer.h"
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

// A GOAWAY is the session's last word: frames that cross it (a request sent as the idle limit
// ended the session, the ACK of the server's SETTINGS) are read away, not answered with a reset
// that could take the GOAWAY, and the request ids it names, from a Windows peer. The reset shows
// here as a send that fails.
TEST(Http2, FramesThatCrossTheGoawayDrawNoReset) {
    ServedHub hub(small_limits());  // idle 600 ms
    const std::string authority = "127.0.0.1:" + std::to_string(hub.port());
    RawPeer peer(hub.port());
    ASSERT_TRUE(peer.send(client_preface() + request_headers(1, false, "/logs", authority)));
    ASSERT_TRUE(peer.wait_for(std::string_view("\0\0\x08\x07", 4), 10s)) << "no GOAWAY";
    std::this_thread::sleep_for(200ms);  // an abrupt close would have come by now
    const std::string late = settings_ack() + request_headers(3, false, "/logs", authority);
    EXPECT_TRUE(peer.send(late));
    std::this_thread::sleep_for(200ms);  // and a reset for what came late
    EXPECT_TRUE(peer.send(frame('\x06', 0, 0, std::string(8, '\0')))) << "reset";
    const auto [received, ended] = peer.read_to_end();
    EXPECT_EQ(ended, asio::error::eof) << ended.message();
}

// A reply moving out (an operation's, written outside the read loop) that the peer does not read,
// while the peer sends streams past the 16 it may open: nghttp2 answers each of those itself
// (RST_STREAM), so every input makes output. The hub must stop reading while its write waits, or
// the output queued behind that write would grow with every byte the peer sends.
TEST(Http2, APeerThatNeverReadsCannotMakeTheOutputGrow) {
    Gate reply_ready;
    HubOperations operations;
    operations.ping = [&](const PingParams&) {
        reply_ready.wait();
        Reply reply;
        reply.body.assign(64 << 20, 'x');  // far more than the socket and the peer take
        return reply;
    };
    ServedHub hub(small_body_limits(), operations);  // no deadline within the test
    asio::io_context io;
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(loopback(hub.port()));
    socket.non_blocking(true);
    const std::string authority = "127.0.0.1:" + std::to_string(hub.port());
    // Windows wide open, so that only the socket holds the reply back.
    std::string pending = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
    pending += frame('\x04', 0, 0, std::string("\0\x04\x7f\xff\xff\xff", 6));
    pending += frame('\x08', 0, 0, std::string("\x7f\xff\0\0", 4));
    std::uint32_t next_stream = 1;
    for (; next_stream < 31; next_stream += 2) {
        pending += request_headers(next_stream, true, "/start", authority);
    }
    pending += request_headers(next_stream, false, "/ping?coreSha256=00", authority);
    next_stream += 2;

    asio::write(socket, asio::buffer(pending));
    pending.clear();
    // The reply goes out while the read loop waits for more: from the pump, not the read loop,
    // and its write then waits for a peer that never reads.
    std::this_thread::sleep_for(200ms);
    reply_ready.open();
    std::this_thread::sleep_for(300ms);

    std::size_t sent = 0;
    constexpr std::size_t bound = 64 << 20;
    auto last_progress = std::chrono::steady_clock::now();
    const auto give_up = last_progress + 60s;
    while (std::chrono::steady_clock::now() - last_progress < 2s &&
           std::chrono::steady_clock::now() < give_up && sent < bound) {
        while (pending.size() < 64 * 1024) {
            pending += request_headers(next_stream, true, "/start", authority);
            next_stream += 2;
        }
        error_code ec;
        const auto n = socket.write_some(asio::buffer(pending), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        ASSERT_FALSE(ec) << ec.message() << " after " << sent << " bytes: the hub closed it";
        pending.erase(0, n);
        sent += n;
        last_progress = std::chrono::steady_clock::now();
    }
    EXPECT_LT(sent, bound) << "the hub went on reading while its output piled up";
    EXPECT_GT(next_stream, 2u * 1000) << "enough streams to be refused";
}

}  // namespace
}  // namespace helper::hub::testing
