/*
 * Sends raw HTTP/1 text to a running hub and checks what comes back: status, headers, body, and
 * whether the connection stays open. Each test builds its own ServedHub, so recorded events and
 * limits do not carry over between tests. An Http1Client connects to that hub's port, and its read
 * result is tested before it is dereferenced. One client is kept across requests where keep-alive
 * or pipelining matters; cases that may end the connection get a fresh one. Expected bodies are
 * written out in full, so a change of wording or field order in a reply fails here.
 */
#include <gtest/gtest.h>

#include "service/hub/http/testing/http1_client.h"
#include "service/hub/server/testing/served_hub.h"

namespace helper::hub::testing {
namespace {

std::string start_body() { return R"({"address":"a","sessionId":"s"})"; }

// `extra` is pasted in ahead of Content-Length, so it must consist of whole header lines, each
// ending in CRLF. Without it the request has no Host header at all, which the hub accepts.
std::string post(const std::string& path, const std::string& body, const std::string& extra = {}) {
    return "POST " + path + " HTTP/1.1\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Http1, KeepAliveServesRequestsInTurn) {
    ServedHub hub;
    Http1Client client(hub.port());
    const std::string host = "Host: 127.0.0.1:" + std::to_string(hub.port()) + "\r\n";

    // The target checks path and query decoding at once: the slash after ping is tolerated, %41
    // becomes A and + becomes a space, so the value arrives as "Ab c" in the event awaited below.
    client.send("GET /ping/?coreSha256=%41b+c HTTP/1.1\r\n" + host + "\r\n");
    auto ping = client.read_response();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->result_int(), 200);
    EXPECT_EQ(ping->body(), "C:\\helper\\helper.exe");
    EXPECT_EQ((*ping)["x-nimbrel-helper-protocol"], "6");
    EXPECT_EQ((*ping)["Content-Type"], "text/plain; charset=utf-8");
    // The path in the body is 20 characters once the C++ escapes are resolved: 3 for the drive and
    // backslash, 6 for the directory, 1 backslash and 10 for the file name.
    EXPECT_EQ((*ping)["Content-Length"], "20");
    EXPECT_TRUE(hub.events().wait_for("ping Ab c"));

    client.send(post("/start", start_body(), host + "Content-Type: application/json\r\n"));
    auto start = client.read_response();
    ASSERT_TRUE(start);
    EXPECT_EQ(start->body(), R"({"sessionId":"s","pid":4242})");
    EXPECT_EQ((*start)["Content-Type"], "application/json");
    EXPECT_EQ(start->count("x-nimbrel-helper-protocol"), 0u);
    EXPECT_TRUE(start->keep_alive());

    // Two requests in one write: answered in order.
    client.send("GET /logs?x=1 HTTP/1.1\r\n" + host + "\r\nGET /Ping HTTP/1.1\r\n" + host + "\r\n");
    auto logs = client.read_response();
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->result_int(), 200);
    EXPECT_EQ((*logs)["Cache-Control"], "no-store");
    auto missing = client.read_response();
    ASSERT_TRUE(missing);
    // Paths are matched by case: /Ping is unknown although /ping was served above.
    EXPECT_EQ(missing->result_int(), 404);
    EXPECT_EQ(missing->body(), R"({"code":"notFound","message":"Helper endpoint not found"})");
}

TEST(Http1, HeadIsAnsweredWithoutABody) {
    ServedHub hub;
    Http1Client client(hub.port());
    // Both requests go out in one write, so the GET's reply follows directly on the HEAD's and any
    // stray body byte would spoil it.
    client.send("HEAD /logs HTTP/1.1\r\n\r\nGET /logs HTTP/1.1\r\n\r\n");
    // A body after the HEAD reply would be read as the start of the next reply.
    auto head = client.read_response(5s, /*to_head=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->result_int(), 404);
    // The length of the notFound JSON that a GET would have received: send_reply announces the
    // body's size but leaves the body itself out for HEAD.
    EXPECT_EQ((*head)["Content-Length"], "57");
    auto logs = client.read_response();
    ASSERT_TRUE(logs);
    EXPECT_EQ(logs->result_int(), 200);
}

TEST(Http1, Http10KeepsTheConnectionOnlyWhenAsked) {
    ServedHub hub;
    {
        Http1Client client(hub.port());
        client.send("GET /logs HTTP/1.0\r\n\r\n");
        auto reply = client.read_response();
        ASSERT_TRUE(reply);
        // Beast writes a version as major times ten plus minor, so 10 is HTTP/1.0. The reply takes
        // its version from the request.
        EXPECT_EQ(reply->version(), 10u);
        EXPECT_FALSE(reply->keep_alive());
        EXPECT_TRUE(client.closed_within(2s));
    }
    Http1Client client(hub.port());
    client.send("GET /logs HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    auto first = client.read_response();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->keep_alive());
    // This request no longer asks for keep-alive. It is still answered, because the first reply
    // had already left the connection open; the choice is made anew for each request.
    client.send("GET /logs HTTP/1.0\r\n\r\n");
    auto second = client.read_response();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result_int(), 200);
}

TEST(Http1, BrowserRequestsAreForbidden) {
    ServedHub hub;
    // Three ways to look like a browser: an Origin header, a Host with the right port but a
    // foreign name, and "Origin: null". The last is refused too because the head records only
    // whether an Origin is present, not its value.
    const std::string cases[] = {
        "GET /logs HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\n",
        "GET /logs HTTP/1.1\r\nHost: evil.example:" + std::to_string(hub.port()) + "\r\n\r\n",
        post("/start", start_body(), "Origin: null\r\n"),
    };
    for (const auto& request : cases) {
        Http1Client client(hub.port());
        client.send(request);
        auto reply = client.read_response();
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ(reply->result_int(), 403) << request;
        EXPECT_NE(reply->body().find(R"("code":"forbidden")"), std::string::npos);
    }
    Http1Client client(hub.port());
    client.send("GET /logs HTTP/1.1\r\nHost: localhost:" + std::to_string(hub.port()) + "\r\n\r\n");
    auto allowed = client.read_response();
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->result_int(), 200);
    // The third case carried a valid start body, so this shows that the refusal came before the
    // operation ran. The wait is short because it passes only by running out.
    EXPECT_FALSE(hub.events().wait_for("start a s", 100ms));
}

TEST(Http1, OversizeBodiesAreRefusedAndTheConnectionClosed) {
    ServedHub hub;  // 256-byte bodies
    const std::string big(300, ' ');
    // The limit is met at different points. The first case is refused on its Content-Length alone.
    // In the second, hex 12c is 300, so the parser exceeds its body limit while reading. The last
    // two never finish a line, so the session's buffer reaches its cap. All four must end in the
    // same 413.
    const std::string cases[] = {
        // Announced: refused before a byte of the body is sent.
        "POST /start HTTP/1.1\r\nContent-Length: 300\r\n\r\n",
        "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n12c\r\n" + big + "\r\n0\r\n\r\n",
        // Bytes that the parser must hold whole before it can use them: a chunk line and a
        // trailer section longer than a head, a body and a read together.
        "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2;ext=" + std::string(20000, 'a'),
        "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\nX-T: " +
            std::string(20000, 'a'),
    };
    for (const auto& request : cases) {
        Http1Client client(hub.port());
        client.send(request);
        auto reply = client.read_response();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_int(), 413);
        EXPECT_EQ(reply->body(), R"({"code":"invalidRequest","message":"request body too large"})");
        EXPECT_FALSE(reply->keep_alive());
        EXPECT_TRUE(client.closed_within(2s));
    }
    // Exactly at the limit is fine.
    Http1Client client(hub.port());
    // The array takes 5 characters and 251 spaces pad it to 256. JSON allows trailing whitespace,
    // so only the size is under test.
    client.send(post("/stop", R"(["s"])" + std::string(256 - 5, ' ')));
    auto reply = client.read_response();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result_int(), 200);
}

// A refusal sent while the peer still sends its body must reach the peer: a connection closed
// with unread bytes is reset, and a reset can take the reply with it.
TEST(Http1, ARefusalReachesAPeerStillSendingItsBody) {
    ServedHub hub;  // 256-byte bodies
    // 786432 bytes, far over the body limit, so the hub replies while most of this is still unread
    // and then has to read on before it closes.
    const std::string body(768 << 10, 'x');  // within what the hub reads away
    for (const std::string& head :
         {std::string("POST /start HTTP/1.1\r\nContent-Length: ") + std::to_string(body.size()) +
              "\r\n\r\n",
          std::string("GET /nowhere HTTP/1.0\r\nContent-Length: ") + std::to_string(body.size()) +
              "\r\n\r\n"}) {
        Http1Client client(hub.port(), 16 * 1024);
        client.send(head + body);
        auto reply = client.read_response();
        ASSERT_TRUE(reply) << head;
        // The two heads are refused for different reasons, the first for its size and the second
        // for its path, so only the error range is checked.
        EXPECT_GE(reply->result_int(), 400) << head;
        EXPECT_FALSE(reply->keep_alive());
        EXPECT_TRUE(client.closed_within(5s));
    }
}

// HTTP/1.0 has no interim replies: a client of it would take "100 Continue" for the answer.
TEST(Http1, OnlyHttp11IsToldToContinue) {
    ServedHub hub;
    const std::string body = start_body();
    for (const std::string version : {"1.0", "1.1"}) {
        Http1Client client(hub.port());
        client.send("POST /start HTTP/" + version +
                    "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
        // The body is held back until the interim reply has come. For 1.0 the test sends it
        // straight away, and a wrongly sent 100 would then be read as the final reply and fail the
        // status check below.
        if (version == "1.1") {
            auto interim = client.read_response();
            ASSERT_TRUE(interim);
            EXPECT_EQ(interim->result_int(), 100);
        }
        client.send(body);
        auto reply = client.read_response();
        ASSERT_TRUE(reply) << version;
        EXPECT_EQ(reply->result_int(), 200) << version;
    }
}

TEST(Http1, RefusalsThatNeedNoBodyDoNotWaitForIt) {
    ServedHub hub;
    // The announced body never comes; the reply must not wait for it.
    const std::string cases[] = {
        "POST /start HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 30\r\n\r\n",
        "POST /nowhere HTTP/1.1\r\nContent-Length: 30\r\n\r\n",
        "GET /logs HTTP/1.1\r\nContent-Length: 30\r\n\r\n",
    };
    // Paired with `cases` by index: a start with the wrong content type, an unknown path, and a
    // GET that succeeds although it announced a body.
    const unsigned statuses[] = {500, 404, 200};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Http1Client client(hub.port());
        client.send(cases[i]);
        auto reply = client.read_response(1s);
        ASSERT_TRUE(reply) << cases[i];
        EXPECT_EQ(reply->result_int(), statuses[i]);
        // Even the 200 ends the connection: serve_one drops keep-alive whenever a body it did not
        // read is still pending.
        EXPECT_FALSE(reply->keep_alive());
        EXPECT_TRUE(client.closed_within(2s));
    }
}

TEST(Http1, UnreadableAndMalformedRequests) {
    ServedHub hub;
    {
        Http1Client client(hub.port());
        // The head is valid and "zz" is no hex chunk size, so parsing fails only in the body. That
        // gives the JSON 500, not the bare 400 that a broken head gets in the next block.
        client.send("POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
        auto reply = client.read_response();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_int(), 500);
        EXPECT_EQ(reply->body(),
                  R"({"code":"internalError","message":"unhandled Helper request rejection"})");
        EXPECT_TRUE(client.closed_within(2s));
    }
    {
        Http1Client client(hub.port());
        // A header line without a colon fails while the head is parsed, before there is a request
        // to plan, so the session answers with its fixed 400 text.
        client.send("GET /logs HTTP/1.1\r\nBad Header\r\n\r\n");
        auto reply = client.read_response();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_int(), 400);
        EXPECT_TRUE(client.closed_within(2s));
    }
    {
        Http1Client client(hub.port());
        // Sound HTTP and sound JSON, but sessionId is missing; the message is the same as for an
        // invalid body.
        client.send(post("/start", R"({"address":"a"})"));
        auto reply = client.read_response();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result_int(), 400);
        EXPECT_EQ(reply->body(),
                  R"({"code":"invalidRequest","message":"invalid JSON request body"})");
    }
}

TEST(Http1, StalledAndIdleConnectionsAreClosed) {
    // Head and body 300 ms, idle 600 ms. A close is awaited for 3 s, five times the longest limit;
    // `earliest` stays 100 ms under each limit, and a loaded machine only makes a close later.
    ServedHub hub(small_limits());
    struct Case {
        const char* name;
        std::string bytes;
        std::chrono::milliseconds earliest;
    };
    // The head stops inside the Host line, the body after 3 of its 20 announced bytes, and the
    // idle case sends nothing. The earliest times are 300 - 100 and 600 - 100 ms.
    const Case cases[] = {
        {"head", "GET /logs HTTP/1.1\r\nHost: 127", 200ms},
        {"body", "POST /stop HTTP/1.1\r\nContent-Length: 20\r\n\r\n[\"s", 200ms},
        {"idle", "", 500ms},
    };
    for (const auto& c : cases) {
        Http1Client client(hub.port());
        if (!c.bytes.empty()) client.send(c.bytes);
        // Taken after the send, when the hub's own limit may already be running, so the measured
        // wait can come out slightly shorter than the limit.
        const auto began = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.closed_within(3s)) << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - began, c.earliest) << c.name;
    }
    // Idle between requests too.
    Http1Client client(hub.port());
    client.send("GET /logs HTTP/1.1\r\n\r\n");
    // The reply must be read first: it shows that the request was served, so the close that
    // follows comes from the idle limit of a kept connection.
    ASSERT_TRUE(client.read_response());
    EXPECT_TRUE(client.closed_within(3s));
}

}  // namespace
}  // namespace helper::hub::testing
