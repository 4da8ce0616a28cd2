#include "service/hub/api/request_plan.h"

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

constexpr std::uint16_t port = 47890;

HubRequest refused(const char* method, const char* target, std::string body = {}) {
    HubRequest request;
    request.method = method;
    request.target = target;
    request.body = std::move(body);
    request.caller_refused = true;
    return request;
}

TEST(PlanRequest, ARefusedCallersRequestsAreAllAnsweredWith403) {
    HubRequest from_browser = refused("GET", "/logs");
    from_browser.has_origin = true;
    const HubRequest requests[] = {
        refused("GET", "/logs"),
        refused("GET", "/ping?coreSha256=00"),
        refused("POST", "/start", R"(["\\.\pipe\NimbrelCore_0","s"])"),
        refused("POST", "/stop", "not json"),
        refused("DELETE", "/nowhere"),
        from_browser,
    };
    for (const auto& request : requests) {
        EXPECT_EQ(plan_body(request, 10, port, 256), BodyPlan::none) << request.target;
        const auto plan = plan_request(request, port);
        ASSERT_TRUE(std::holds_alternative<Reply>(plan)) << request.target;
        const auto& reply = std::get<Reply>(plan);
        EXPECT_EQ(reply.status, 403u) << request.target;
        EXPECT_EQ(reply.body, R"({"code":"forbidden","message":"caller is not allowed"})");
        EXPECT_EQ(*reply.header("content-type"), "application/json");
    }
}

}  // namespace
}  // namespace helper::hub
