/*
 * Checks the bytes of both refusals without a socket. The HTTP/1 reply goes through Beast's
 * parser; the HTTP/2 one is played against an nghttp2 client in memory. There the client's
 * requests are queued first, its output goes to Http2Refusal::take() until that reports an answer,
 * and preface() followed by answer() is given back to the client. The tests then compare the
 * responses, stream errors and GOAWAY that the client recorded.
 */
#include "service/hub/http/refusal.h"

#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/hub/http/first_bytes.h"
#include "service/hub/http/testing/h2_client_session.h"
#include "service/hub/http/testing/h2_frames.h"

namespace helper::hub {
namespace {

namespace http = boost::beast::http;
using testing::frame;
using testing::H2ClientSession;

// Both bounds equal the defaults in ServerLimits, but are set apart here, so a change there does
// not reach these tests.
constexpr std::uint32_t max_streams = 16;
constexpr std::size_t max_bytes = 8 * 1024;

// One flag covers two headers because they come together: the 503 carries both, the 403 neither.
struct Expected {
    Refusal refusal;
    unsigned status;
    const char* body;
    bool retry_after_and_protocol;
};
const Expected refusals[] = {
    {Refusal::caller_refused, 403, R"({"code":"forbidden","message":"caller is not allowed"})",
     false},
    {Refusal::turned_away, 503,
     R"({"code":"helperBusy","message":"Helper is busy; try again shortly"})", true},
};

TEST(Refusal, Http1IsTheReplyAndConnectionClose) {
    for (const auto& e : refusals) {
        const std::string bytes = http1_refusal(refusal_reply(e.refusal));
        http::response_parser<http::string_body> parser;
        // Without eager the parser stops after the header, and a single put() would leave the body
        // unread.
        parser.eager(true);
        boost::system::error_code ec;
        parser.put(boost::asio::buffer(bytes), ec);
        ASSERT_FALSE(ec) << bytes;
        ASSERT_TRUE(parser.is_done()) << "one whole reply, nothing after it";
        const auto& reply = parser.get();
        EXPECT_EQ(reply.result_int(), e.status);
        EXPECT_EQ(reply.body(), e.body);
        EXPECT_EQ(reply[http::field::content_type], "application/json");
        EXPECT_FALSE(reply.keep_alive());
        // A count rather than a lookup, so a header sent twice fails as well.
        EXPECT_EQ(reply.count(http::field::retry_after), e.retry_after_and_protocol ? 1u : 0u);
        EXPECT_EQ(reply.count("x-nimbrel-helper-protocol"), e.retry_after_and_protocol ? 1u : 0u);
    }
}

// A client library's session on one side: what it sends goes to the refusal in pieces of `piece`
// bytes until the refusal has its answer, as a connection reads it.
struct Http2Peer {
    explicit Http2Peer(std::vector<nghttp2_settings_entry> settings = {})
        : client("127.0.0.1:47890", std::move(settings)) {}

    // Feeds everything the client has queued, SETTINGS and requests alike, and returns the last
    // progress. What is left once the refusal has its answer or breaks is not fed.
    Http2Refusal::Progress send(Http2Refusal& refusal, std::size_t piece) {
        const std::string bytes = client.output();
        EXPECT_EQ(classify_first_bytes(bytes), FirstBytes::http2);
        auto progress = Http2Refusal::Progress::more;
        // Starts past the preface, which take() does not expect. substr() clips the last piece:
        // for 100 bytes in pieces of 7, the offsets run 24, 31, up to 94, and the last piece has 6
        // bytes.
        for (std::size_t at = http2_preface.size();
             at < bytes.size() && progress == Http2Refusal::Progress::more; at += piece) {
            progress = refusal.take(std::string_view(bytes).substr(at, piece));
        }
        return progress;
    }

    H2ClientSession client;
};

// The client library reads the answer on each stream that it had opened when the answer went, and
// learns from the GOAWAY that the others were not taken (it may send them again), whatever its
// dynamic table allows.
TEST(Refusal, Http2AnswersEveryStreamOpenedSoFarThenGoesAway) {
    for (const auto& e : refusals) {
        // Pieces of 1 and 7 bytes are shorter than a frame's 9-byte header, so each header arrives
        // in parts; 4096 brings the whole output at once.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            // The table size bounds what the answer's header encoding may refer back to; 0 leaves
            // it no dynamic entries.
            for (const std::uint32_t table : {4096u, 0u}) {
                Http2Peer peer({{NGHTTP2_SETTINGS_HEADER_TABLE_SIZE, table}});
                auto& client = peer.client;
                const std::int32_t streams[] = {
                    client.submit("GET", "/logs"),
                    client.submit("POST", "/start", {}, R"(["a","s"])"),
                    client.submit("POST", "/stop", {}, std::string(300, ' ')),
                };
                Http2Refusal refusal(refusal_reply(e.refusal), max_streams, max_bytes);
                ASSERT_EQ(peer.send(refusal, piece), Http2Refusal::Progress::answer);
                // The preface goes first, as on the wire: an HTTP/2 client expects the server's
                // SETTINGS before other frames.
                ASSERT_TRUE(client.input(refusal.preface() + refusal.answer()));
                ASSERT_TRUE(client.goaway_last_stream) << piece << " " << table;
                EXPECT_EQ(client.server_setting(NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS),
                          max_streams);
                // With small pieces the answer may be ready before the later requests were read,
                // so the last stream is fixed only when all of them came together.
                if (piece == 4096) {
                    EXPECT_EQ(*client.goaway_last_stream, streams[2]) << "all came in one read";
                }
                for (const auto stream : streams) {
                    ASSERT_TRUE(client.finished(stream)) << stream << " left open";
                    const auto& response = client.responses[stream];
                    // The streams are 1, 3 and 5. If the GOAWAY names 1, the client closes 3 and 5
                    // itself with REFUSED_STREAM; no header came for them, so their status is
                    // still 0.
                    if (stream > *client.goaway_last_stream) {
                        EXPECT_EQ(response.status, 0u);
                        EXPECT_EQ(response.error_code, NGHTTP2_REFUSED_STREAM);
                        continue;
                    }
                    EXPECT_EQ(response.status, e.status);
                    EXPECT_EQ(response.body, e.body);
                    EXPECT_EQ(response.error_code, 0u);
                    EXPECT_EQ(response.headers.at("content-type"), "application/json");
                    EXPECT_EQ(response.headers.count("retry-after"),
                              e.retry_after_and_protocol ? 1u : 0u);
                }
            }
        }
    }
}

// The client must have opened a stream before it is answered on it; past the streams a connection
// may open, the GOAWAY tells it that the rest were not taken.
TEST(Refusal, Http2AnswersOnlyStreamsThatWereOpenedAndAtMostTheBound) {
    Http2Peer idle;
    Http2Refusal waiting(refusal_reply(Refusal::caller_refused), max_streams, max_bytes);
    EXPECT_EQ(idle.send(waiting, 4096), Http2Refusal::Progress::more) << "SETTINGS alone";

    Http2Peer eager;
    std::vector<std::int32_t> streams;
    // These go out before the client has seen the server's limit of 16, so it can open more
    // streams than that.
    for (int i = 0; i < 20; ++i) streams.push_back(eager.client.submit("GET", "/logs"));
    Http2Refusal refusal(refusal_reply(Refusal::caller_refused), max_streams, max_bytes);
    ASSERT_EQ(eager.send(refusal, 4096), Http2Refusal::Progress::answer);
    ASSERT_TRUE(eager.client.input(refusal.preface() + refusal.answer()));
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // Requests 0 to 15 get the 403, while 16 to 19 keep status 0.
        EXPECT_EQ(eager.client.responses[streams[i]].status, i < max_streams ? 403u : 0u) << i;
    }
    // Client streams have odd numbers from 1, so the sixteenth is stream 31.
    EXPECT_EQ(eager.client.goaway_last_stream, streams[max_streams - 1]);
}

// Sending a body past the window the client gave its streams would break the protocol: it reads
// the reply's head, and the stream is cancelled.
TEST(Refusal, Http2SendsNoBodyPastTheClientsWindow) {
    // The body has 54 bytes, more than either window. The window of 10 shows that no part of it is
    // sent either: the client must see an empty body, not its first 10 bytes.
    for (const std::uint32_t window : {0u, 10u}) {
        Http2Peer peer({{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, window}});
        const auto logs = peer.client.submit("GET", "/logs");
        Http2Refusal refusal(refusal_reply(Refusal::caller_refused), max_streams, max_bytes);
        ASSERT_EQ(peer.send(refusal, 4096), Http2Refusal::Progress::answer);
        ASSERT_TRUE(peer.client.input(refusal.preface() + refusal.answer())) << window;
        const auto& response = peer.client.responses[logs];
        EXPECT_EQ(response.status, 403u) << window;
        EXPECT_EQ(response.body, "") << window;
        EXPECT_EQ(response.error_code, NGHTTP2_CANCEL) << window;
        EXPECT_EQ(peer.client.goaway_last_stream, logs);
    }
}

// Each case gets a fresh refusal and has to break it within a single take(). The bytes start after
// the preface, as take() expects.
TEST(Refusal, Http2ThatIsNotHttp2OrNeverAsksIsNotAnswered) {
    const std::string settings = frame('\x04', 0, 0, "");
    const std::string ping = frame('\x06', 0, 0, std::string(8, '\0'));
    // A ping is 9 bytes of header and 8 of payload. 481 of them make 8177 bytes, still within the
    // 8192 allowed, so the loop adds one more and ends at 8194.
    std::string pings;
    while (pings.size() <= max_bytes) pings += ping;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no SETTINGS first", ping + settings},
        {"a SETTINGS ACK first", frame('\x04', '\x01', 0, "")},
        {"a request on an even stream", settings + frame('\x01', '\x05', 2, "\x82")},
        {"SETTINGS of a broken size", frame('\x04', 0, 0, std::string("\0\x04\0\0", 4))},
        {"more than a request needs, and no request", settings + pings},
    };
    for (const auto& c : cases) {
        Http2Refusal refusal(refusal_reply(Refusal::caller_refused), max_streams, max_bytes);
        EXPECT_EQ(refusal.take(c.bytes), Http2Refusal::Progress::broken) << c.name;
    }
}

}  // namespace
}  // namespace helper::hub
