#include "service/hub/api/dispatch.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace helper::hub {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class Dispatch : public ::testing::Test {
protected:
    Dispatch() {
        operations.ping = [this](const PingParams& p) {
            seen = p.core_sha256;
            pool_thread = std::this_thread::get_id();
            return ping_response(std::string("C:\\helper.exe"));
        };
        // Joins both parameters with a bar, so that one string shows which value landed in which
        // field.
        operations.start = [this](const StartParams& p) {
            seen = p.address + "|" + p.session_id;
            return json_response(StartReply{p.session_id, 7}, 200);
        };
        operations.stop = [](const StopParams& p) {
            return json_response(StopReply{p.session_id, false, "notRunning"}, 200);
        };
        loop = std::thread([this] { io.run(); });
    }
    ~Dispatch() override {
        // The guard keeps run() from returning while the loop has nothing to do. It must go before
        // the join, which would otherwise wait forever.
        guard.reset();
        loop.join();
    }

    // Must be called from the test's thread: on the loop's thread, the blocking get() would hold
    // up the very loop that has to deliver the reply.
    Reply dispatch(const HubRequest& request) {
        auto plan = plan_request(request, context.port);
        if (auto* reply = std::get_if<Reply>(&plan)) return *reply;
        return asio::co_spawn(io, run_operation(std::get<Operation>(plan), context),
                              asio::use_future)
            .get();
    }

    static HubRequest request(std::string method, std::string target, std::string body = {}) {
        HubRequest r;
        r.method = std::move(method);
        r.target = std::move(target);
        r.body = std::move(body);
        return r;
    }

    HubOperations operations;
    BlockingPool pool{2};
    // Refers to the operations and the pool, so it is declared after both and destroyed before
    // them.
    BlockingWork work{operations, pool, {4, 4}};
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
    std::thread loop;
    // The port is part of the authorities that a request may name; nothing listens on it here.
    DispatchContext context{&work, 47890};
    std::string seen;
    std::thread::id pool_thread;
};

// In the query, %41 becomes "A" and the plus a blank, so "%41b+c" arrives as "Ab c". The path's
// trailing slash is accepted too.
TEST_F(Dispatch, PingRunsOnThePoolWithTheDecodedQuery) {
    const Reply reply = dispatch(request("GET", "/ping/?coreSha256=%41b+c"));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "C:\\helper.exe");
    EXPECT_EQ(seen, "Ab c");
    EXPECT_NE(pool_thread, std::this_thread::get_id());
}

TEST_F(Dispatch, StartDecodesItsBodyAndMediaType) {
    auto r = request("POST", "/start", R"(["a","s"])");
    // Neither the letter case of the media type nor its charset parameter may matter.
    r.content_type = "Application/JSON; charset=utf-8";
    EXPECT_EQ(dispatch(r).body, R"({"sessionId":"s","pid":7})");
    EXPECT_EQ(seen, "a|s");

    // The same body under another media type is refused, with a 500 and a fixed message.
    r.content_type = "text/plain";
    const Reply refused = dispatch(r);
    EXPECT_EQ(refused.status, 500u);
    EXPECT_EQ(refused.body,
              R"({"code":"internalError","message":"unhandled Helper request rejection"})");

    // A stop body with an address beside its session id is invalid as a whole; the extra member is
    // not just ignored.
    const Reply invalid = dispatch(request("POST", "/stop", R"({"sessionId":"s","address":"a"})"));
    EXPECT_EQ(invalid.status, 400u);
    EXPECT_EQ(invalid.body, R"({"code":"invalidRequest","message":"invalid JSON request body"})");
}

TEST_F(Dispatch, ATaskThatThrowsBecomesItsFailureReply) {
    // The fixture's BlockingWork refers to these operations, so replacing them before the first
    // dispatch is enough.
    operations.ping = [](const PingParams&) -> Reply { throw std::runtime_error("boom"); };
    operations.start = [](const StartParams&) -> Reply { throw std::runtime_error("boom"); };
    operations.stop = [](const StopParams&) -> Reply { throw std::runtime_error("boom"); };

    const Reply ping = dispatch(request("GET", "/ping?coreSha256=x"));
    EXPECT_EQ(ping.status, 409u);
    EXPECT_EQ(ping.body, "Helper ping task failed: boom");
    ASSERT_NE(ping.header(protocol_header_name), nullptr);

    const Reply start = dispatch(request("POST", "/start", R"(["a","s"])"));
    EXPECT_EQ(start.status, 500u);
    EXPECT_EQ(start.body, R"({"code":"internalError","message":"Core start task failed: boom"})");

    const Reply stop = dispatch(request("POST", "/stop", R"(["s"])"));
    EXPECT_EQ(stop.status, 500u);
    EXPECT_EQ(stop.body, R"({"code":"internalError","message":"Core stop task failed: boom"})");
}

TEST_F(Dispatch, BrowserRequestsAreForbiddenBeforeAnyEndpoint) {
    struct Case {
        std::optional<std::string> authority;
        bool origin;
        unsigned status;
    };
    // The status is the one expected for /logs. A request without an authority passes, but one
    // with an empty authority does not, and neither does a right host with a missing or different
    // port. An origin is refused even beside an accepted authority.
    const Case cases[] = {
        {std::nullopt, false, 200},
        {"127.0.0.1:47890", false, 200},
        {"localhost:47890", false, 200},
        {std::nullopt, true, 403},
        {"127.0.0.1:47890", true, 403},
        {"127.0.0.1", false, 403},
        {"localhost:80", false, 403},
        {"evil.example:47890", false, 403},
        {"", false, 403},
    };
    for (const auto& c : cases) {
        for (const char* target : {"/logs", "/nowhere"}) {
            auto r = request("GET", target);
            r.authority = c.authority;
            r.has_origin = c.origin;
            const Reply reply = dispatch(r);
            // "/nowhere" is told apart by its first letter. It gives 404 only where the request is
            // admitted; a refused one gets 403 for either target, so the check comes before the
            // endpoint lookup.
            const unsigned expected = c.status == 200 && target[1] == 'n' ? 404 : c.status;
            EXPECT_EQ(reply.status, expected) << c.authority.value_or("-") << " " << target;
            if (expected == 403) {
                EXPECT_EQ(reply.body.rfind(R"({"code":"forbidden","message":")", 0), 0u);
            }
            // The same authority and origin now decide about a body: it is read only for a request
            // that would be admitted.
            r.method = "POST";
            r.target = "/start";
            EXPECT_EQ(plan_body(r, std::nullopt, context.port, 256) == BodyPlan::read,
                      c.status == 200);
        }
    }
}

TEST_F(Dispatch, LogsReplyIsUncachedText) {
    // Neither the query nor a body on the GET changes the reply.
    auto r = request("GET", "/logs?ignored", "ignored body");
    const Reply reply = dispatch(r);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(*reply.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(*reply.header("cache-control"), "no-store");
    EXPECT_EQ(reply.header(protocol_header_name), nullptr);
}

TEST_F(Dispatch, OnlyOperationsLeaveTheConnectionsThread) {
    struct Case {
        const char* method;
        const char* target;
        const char* body;
        // Empty where the plan must hold an operation rather than a finished reply.
        std::optional<unsigned> immediate_status;
    };
    const Case cases[] = {
        {"GET", "/ping?coreSha256=x", "", std::nullopt},
        {"POST", "/start", R"(["a","s"])", std::nullopt},
        {"POST", "/stop", R"(["s"])", std::nullopt},
        {"GET", "/logs", "", 200},
        {"GET", "/ping", "", 400},
        {"POST", "/start", "[]", 400},
        {"POST", "/stop", "", 400},
        {"GET", "/nowhere", "", 404},
    };
    for (const auto& c : cases) {
        const auto plan = plan_request(request(c.method, c.target, c.body), context.port);
        const auto* reply = std::get_if<Reply>(&plan);
        ASSERT_EQ(reply != nullptr, c.immediate_status.has_value()) << c.target;
        if (reply) {
            EXPECT_EQ(reply->status, *c.immediate_status) << c.target;
        }
    }
    // Planning alone runs nothing, even for the three requests that yield an operation.
    EXPECT_TRUE(seen.empty());
}

TEST_F(Dispatch, OperationsThatNeverRanAreAnswered503) {
    // Closing first makes BlockingWork refuse each submission, so the replies below come from the
    // refusal and not from an operation.
    work.close();
    auto ping = asio::co_spawn(io, run_operation(PingParams{"x"}, context), asio::use_future);
    const Reply refused = ping.get();
    EXPECT_EQ(refused.status, 503u);
    EXPECT_EQ(refused.body, R"({"code":"helperStopping","message":"Helper is stopping"})");
    EXPECT_EQ(*refused.header("retry-after"), "1");
    EXPECT_NE(refused.header(protocol_header_name), nullptr) << "every ping reply names it";

    auto start =
        asio::co_spawn(io, run_operation(StartParams{"a", "s"}, context), asio::use_future);
    const Reply start_refused = start.get();
    EXPECT_EQ(start_refused.status, 503u);
    // Only the ping endpoint names the protocol, so a refused start must lack the header.
    EXPECT_EQ(start_refused.header(protocol_header_name), nullptr);
    EXPECT_TRUE(seen.empty());

    // The busy reply is built directly, without filling the queue to provoke it.
    EXPECT_EQ(reply_for(StopParams{"s"}, NotRun::busy).body,
              R"({"code":"helperBusy","message":"Helper is busy; try again shortly"})");
}

}  // namespace
}  // namespace helper::hub
