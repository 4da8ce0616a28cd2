/*
 * Tests Http2Protocol by passing bytes between it and a client session in memory, with no socket
 * and no real waiting. A test submits requests, lets exchange run until both sides are silent,
 * then checks what the client received and what the protocol hands out. Deadlines are reached by
 * passing later times to expire, so they can be checked to the millisecond. The sizes and times
 * expected here follow small_limits and must change with it.
 */
#include "service/hub/http/http2_protocol.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "service/hub/http/testing/h2_client_session.h"
#include "service/hub/http/testing/small_limits.h"

namespace helper::hub {
namespace {

using namespace std::chrono_literals;
using testing::H2ClientSession;
using testing::small_limits;
using Clock = Http2Protocol::Clock;

constexpr std::uint16_t port = 47890;

// A client and the protocol joined in memory, on a clock the test moves.
class Http2Exchange {
public:
    explicit Http2Exchange(std::vector<nghttp2_settings_entry> client_settings = {})
        : now(Clock::time_point() + 1h),
          protocol(Http2Protocol::create(port, small_limits(), now)),
          client("127.0.0.1:" + std::to_string(port), std::move(client_settings)) {}

    // Carries bytes both ways until neither side has more to send.
    void exchange() {
        // One silent side is not enough to stop: a reply can make the client send again, for
        // example to acknowledge SETTINGS. Only a round with no bytes either way ends the loop.
        for (;;) {
            const std::string request_bytes = client.output();
            if (!request_bytes.empty()) {
                // A failed ASSERT leaves exchange but not the test that called it, so later checks
                // there may fail as well.
                ASSERT_TRUE(
                    protocol->receive({reinterpret_cast<const std::uint8_t*>(request_bytes.data()),
                                       request_bytes.size()},
                                      now));
            }
            std::string reply_bytes;
            ASSERT_TRUE(
                protocol->take_output(reply_bytes, std::numeric_limits<std::size_t>::max(), now));
            if (!reply_bytes.empty()) {
                ASSERT_TRUE(client.input(reply_bytes));
            }
            if (request_bytes.empty() && reply_bytes.empty()) return;
        }
    }

    // Must stay declared before protocol: members are initialised in this order, and protocol's
    // initialiser reads now.
    Clock::time_point now;
    std::unique_ptr<Http2Protocol> protocol;
    H2ClientSession client;
};

TEST(Http2Protocol, BrowserRequestsAreForbidden) {
    Http2Exchange h2;
    auto& client = h2.client;
    const auto with_origin = client.submit("GET", "/logs", {{"origin", "http://evil.example"}});
    const auto foreign =
        client.submit("POST", "/start", {{":authority", "evil.example"}}, R"(["a","s"])");
    // The number in this authority has to match port.
    const auto own = client.submit("GET", "/logs", {{":authority", "127.0.0.1:47890"}});
    h2.exchange();
    ASSERT_TRUE(client.finished(with_origin) && client.finished(foreign) && client.finished(own));
    EXPECT_EQ(client.responses[with_origin].status, 403u);
    EXPECT_EQ(client.responses[foreign].status, 403u);
    EXPECT_EQ(client.responses[own].status, 200u);
    // Neither refusal may leave an operation behind, and the permitted log request is answered
    // without one.
    EXPECT_TRUE(h2.protocol->take_operations().empty());
}

TEST(Http2Protocol, OversizeBodiesAreRefused) {
    Http2Exchange h2;  // 256-byte bodies
    auto& client = h2.client;
    // No content-length is passed here, so the excess shows only as the DATA is counted: 300 bytes
    // against 256.
    const auto streamed = client.submit("POST", "/start", {}, std::string(300, ' '));
    // The length is declared this time, so it is known to plan_body before any DATA is taken.
    const auto announced =
        client.submit("POST", "/stop", {{"content-length", "300"}}, std::string(300, ' '));
    const auto fine = client.submit("POST", "/stop", {}, R"({"sessionId":"s"})");
    h2.exchange();
    EXPECT_EQ(client.responses[streamed].status, 413u);
    EXPECT_EQ(client.responses[announced].status, 413u);
    EXPECT_EQ(client.responses[announced].body,
              R"({"code":"invalidRequest","message":"request body too large"})");

    // The refused streams share the connection with this one and must not disturb it.
    auto operations = h2.protocol->take_operations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].stream_id, fine);
    EXPECT_EQ(std::get<StopParams>(operations[0].operation).session_id, "s");
    // This only submits the reply; the client sees it after the next exchange.
    h2.protocol->complete(fine, json_response(StopReply{"s", true, std::nullopt}, 200));
    h2.exchange();
    ASSERT_TRUE(client.finished(fine));
    EXPECT_EQ(client.responses[fine].status, 200u);
}

TEST(Http2Protocol, AnIdleConnectionIsClosedWithGoaway) {
    Http2Exchange h2;  // idle 600 ms
    auto& client = h2.client;
    const auto logs = client.submit("GET", "/logs");
    h2.exchange();
    ASSERT_TRUE(client.finished(logs));
    // The idle time starts when the last stream closes. That happened during the exchange at
    // h2.now, which the test never moves, so the limit is exactly 600 ms later.
    const auto idle_until = h2.now + 600ms;
    EXPECT_EQ(h2.protocol->next_deadline(), idle_until);

    // One millisecond early must change nothing; the same call at the limit itself ends the
    // session.
    h2.protocol->expire(idle_until - 1ms);
    h2.exchange();
    EXPECT_FALSE(client.goaway_last_stream);
    EXPECT_FALSE(h2.protocol->finished());

    h2.protocol->expire(idle_until);
    h2.exchange();
    EXPECT_EQ(client.goaway_last_stream, logs);
    EXPECT_TRUE(h2.protocol->finished());
    // Ended, it names no deadline: a past one would make the connection's timer fire at once, again
    // and again, until the connection closed.
    EXPECT_EQ(h2.protocol->next_deadline(), Clock::time_point::max());
}

TEST(Http2Protocol, AStreamWhoseReplyCannotMoveIsReset) {
    // The client never opens its window: the reply's HEADERS go out, its DATA never can.
    Http2Exchange h2({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}});  // replies must move in 300 ms
    auto& client = h2.client;
    const auto ping = client.submit("GET", "/ping");  // 400, a JSON body
    h2.exchange();
    EXPECT_EQ(client.responses[ping].status, 400u);
    EXPECT_FALSE(client.finished(ping));
    EXPECT_FALSE(h2.protocol->idle());
    // The deadline still counts from the moment the reply was submitted: with the window at 0 no
    // body bytes are read, and reading them is what would renew it.
    const auto stuck_until = h2.now + 300ms;
    EXPECT_EQ(h2.protocol->next_deadline(), stuck_until);

    h2.protocol->expire(stuck_until - 1ms);
    h2.exchange();
    EXPECT_FALSE(client.finished(ping));
    h2.protocol->expire(stuck_until);
    h2.exchange();
    ASSERT_TRUE(client.finished(ping));
    EXPECT_EQ(client.responses[ping].error_code, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
    // The entry is erased once the reset is sent, which is what makes the protocol idle again.
    EXPECT_TRUE(h2.protocol->idle()) << "the stream no longer holds the connection or its drain";
}

TEST(Http2Protocol, StreamsAreFewAndTheirHeadersBounded) {
    Http2Exchange h2;
    auto& client = h2.client;
    // The filler alone takes the decoded head past the limit, so this stream is reset, while the
    // one after it on the same connection is served.
    const auto big = client.submit("GET", "/logs", {{"x-filler", std::string(9000, 'a')}});
    const auto fine = client.submit("GET", "/logs");
    h2.exchange();
    EXPECT_EQ(client.server_setting(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS),
              small_limits().max_concurrent_streams);
    // A reset counts as finished for the client, so the status has to tell it from an answer: 0
    // means that no reply headers came.
    ASSERT_TRUE(client.finished(big));
    EXPECT_EQ(client.responses[big].status, 0u) << "headers past the head limit were answered";
    ASSERT_TRUE(client.finished(fine));
    EXPECT_EQ(client.responses[fine].status, 200u);
}

TEST(Http2Protocol, AResetStreamsOperationIsNamedForWithdrawal) {
    Http2Exchange h2;
    auto& client = h2.client;
    const auto stop = client.submit("POST", "/stop", {}, R"(["s"])");
    h2.exchange();
    // Taking the operation does not end its pending state; that lasts until complete, abort or the
    // close of the stream.
    ASSERT_EQ(h2.protocol->take_operations().size(), 1u);
    EXPECT_TRUE(h2.protocol->take_withdrawn().empty());

    client.reset(stop);
    h2.exchange();
    // The close finds the operation still pending and records the id, once.
    EXPECT_EQ(h2.protocol->take_withdrawn(), std::vector<std::int32_t>{stop});
    // Its reply, should the operation have begun all the same, is passed over.
    h2.protocol->complete(stop, json_response(StopReply{"s", true, std::nullopt}, 200));
    h2.exchange();
    // complete found no entry for the id and submitted nothing, so the client still has no status.
    EXPECT_EQ(client.responses[stop].status, 0u);
}

}  // namespace
}  // namespace helper::hub
