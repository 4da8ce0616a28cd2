/*
 * Runs a set of differing requests through both planning stages for each standing of a connection,
 * and compares the replies with one fixed answer per standing. The requests span a plain read,
 * both operations, a malformed body, an unknown endpoint and one with an Origin.
 */
#include "service/hub/api/request_plan.h"

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

constexpr std::uint16_t port = 47890;

// Builds a request with only the fields these cases vary. Content type and authority stay unset,
// and a missing one is not grounds for refusal in either planning stage.
HubRequest standing(Standing standing, const char* method, const char* target,
                    std::string body = {}) {
    HubRequest request;
    request.method = method;
    request.target = target;
    request.body = std::move(body);
    request.standing = standing;
    return request;
}

// A connection that is not served reaches no operation and reads no body, whatever it asks.
TEST(PlanRequest, EveryRequestOnAConnectionThatIsNotServedGetsItsOneAnswer) {
    struct Case {
        Standing standing;
        unsigned status;
        const char* body;
    };
    // The bodies are complete JSON texts and are compared byte for byte.
    const Case cases[] = {
        {Standing::caller_refused, 403, R"({"code":"forbidden","message":"caller is not allowed"})"},
        {Standing::turned_away, 503,
         R"({"code":"helperBusy","message":"Helper is busy; try again shortly"})"},
    };
    for (const auto& c : cases) {
        // The same request as the first in the list below, apart from its Origin, so a different
        // answer can come only from that.
        HubRequest from_browser = standing(c.standing, "GET", "/logs");
        from_browser.has_origin = true;
        const HubRequest requests[] = {
            standing(c.standing, "GET", "/logs"),
            standing(c.standing, "GET", "/ping?coreSha256=00"),
            standing(c.standing, "POST", "/start", R"(["\\.\pipe\NimbrelCore_0","s"])"),
            standing(c.standing, "POST", "/stop", "not json"),
            standing(c.standing, "DELETE", "/nowhere"),
            from_browser,
        };
        for (const auto& request : requests) {
            // The announced length of 10 is well under the limit of 256, so the size cannot be
            // what decides here.
            EXPECT_EQ(plan_body(request, 10, port, 256), BodyPlan::none) << request.target;
            const auto plan = plan_request(request, port);
            // Must stop the test on failure, since std::get below throws when the variant holds an
            // operation.
            ASSERT_TRUE(std::holds_alternative<Reply>(plan)) << request.target;
            const auto& reply = std::get<Reply>(plan);
            // The request with an Origin is the exception: its status is checked alone, and the
            // continue skips the body and Retry-After checks that belong to the 503.
            if (c.standing == Standing::turned_away && request.has_origin) {
                EXPECT_EQ(reply.status, 403u) << "the browser guard comes first";
                continue;
            }
            EXPECT_EQ(reply.status, c.status) << request.target;
            EXPECT_EQ(reply.body, c.body) << request.target;
            EXPECT_EQ(*reply.header("content-type"), "application/json");
            if (c.standing == Standing::turned_away) {
                EXPECT_EQ(*reply.header("Retry-After"), "1") << request.target;
            }
        }
    }
}

}  // namespace
}  // namespace helper::hub
