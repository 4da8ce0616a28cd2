/*
 * Checks routing from the full target to the endpoint, the split of the query, and the fixed reply
 * of each rejection. Routing cases pass through split_target and match_endpoint together, in the
 * order the request planner uses them, so a fault in either shows up in the same table.
 */
#include "service/hub/api/routing.h"

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

// One row of the routing table; nullopt means that no endpoint may match.
struct RouteCase {
    const char* method;
    const char* target;
    std::optional<Endpoint> expected;
};

TEST(Routing, MatchesExactMethodAndPath) {
    // The refused rows each differ from a valid route in one respect: a longer path, a second
    // slash at either end, letter case, a missing leading slash, or the method. "/p%69ng" would
    // spell "/ping" if decoded, which shows that paths are compared undecoded. HEAD is not treated
    // as GET, and "get" is not folded to upper case.
    const RouteCase cases[] = {
        {"GET", "/ping?coreSha256=ab", Endpoint::ping},
        {"GET", "/ping/?coreSha256=ab", Endpoint::ping},
        {"GET", "/ping", Endpoint::ping},
        {"POST", "/start", Endpoint::start},
        {"POST", "/start/", Endpoint::start},
        {"POST", "/stop?ignored=1", Endpoint::stop},
        {"GET", "/logs?x=y", Endpoint::logs},
        {"GET", "/logs/", Endpoint::logs},
        {"GET", "http://127.0.0.1:47890/logs", Endpoint::logs},
        {"GET", "/ping/x", std::nullopt},
        {"GET", "/ping//", std::nullopt},
        {"GET", "/Ping", std::nullopt},
        {"GET", "/p%69ng", std::nullopt},
        {"GET", "/pingx", std::nullopt},
        {"GET", "//ping", std::nullopt},
        {"GET", "ping", std::nullopt},
        {"GET", "/", std::nullopt},
        {"POST", "/ping", std::nullopt},
        {"GET", "/start", std::nullopt},
        {"PUT", "/stop", std::nullopt},
        {"HEAD", "/logs", std::nullopt},
        {"OPTIONS", "/logs", std::nullopt},
        {"get", "/logs", std::nullopt},
    };
    for (const auto& c : cases) {
        // Only the path is passed on, so a query such as "?ignored=1" cannot affect the match.
        EXPECT_EQ(match_endpoint(c.method, split_target(c.target).path), c.expected)
            << c.method << " " << c.target;
    }
}

TEST(Routing, SplitsTheQueryAtTheFirstQuestionMark) {
    // Later question marks belong to the query: the first one splits, and "a=b?c" stays whole.
    EXPECT_EQ(split_target("/ping?a=b?c").query, "a=b?c");
    EXPECT_EQ(split_target("/ping?").query, "");
    EXPECT_EQ(split_target("/ping").query, "");
}

TEST(Routing, RejectionsGetTheirFixedReplies) {
    struct Case {
        Rejection rejection;
        unsigned status;
        const char* body;
        // Whether the reply must carry the protocol header; among these rejections only the ping
        // one does.
        bool protocol_header;
    };
    // Each rejection has a row, including the two that share the general 500 reply. The bodies are
    // full JSON texts, so a change of wording or member order fails here.
    const Case cases[] = {
        {Rejection::no_endpoint, 404,
         R"({"code":"notFound","message":"Helper endpoint not found"})", false},
        {Rejection::invalid_ping_query, 400,
         R"({"code":"invalidRequest","message":"invalid ping query"})", true},
        {Rejection::invalid_json_body, 400,
         R"({"code":"invalidRequest","message":"invalid JSON request body"})", false},
        {Rejection::unsupported_media_type, 500,
         R"({"code":"internalError","message":"unhandled Helper request rejection"})", false},
        {Rejection::unreadable_body, 500,
         R"({"code":"internalError","message":"unhandled Helper request rejection"})", false},
    };
    for (const auto& c : cases) {
        const Reply reply = handle_rejection(c.rejection);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        // Compares presence with the flag, so a header that turns up where it does not belong
        // fails just as a missing one does.
        EXPECT_EQ(reply.header(protocol_header_name) != nullptr, c.protocol_header) << c.body;
    }
}

}  // namespace
}  // namespace helper::hub
