// HTTP/1 request bytes through Beast's parser into the hub's request plan, as a connection takes
// them: the head, the body decision, the body within the limit, then the plan. Planning never
// fails and is the same twice; a request whose body is not read never reaches an operation that
// needs one; an operation's parameters are what its decoder makes of the request; every reply the
// plan gives is a well-formed reply of the hub's own; and what a browser can send (an Origin, a
// foreign Host, a start or stop whose body is not JSON) never reaches an operation.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "service/hub/http/http1_request.h"
#include "service/hub/api/request_decoding.h"
#include "service/hub/api/request_plan.h"
#include "service/hub/api/routing.h"
#include "testing/fuzz_check.h"

namespace {

namespace http = boost::beast::http;
using namespace helper::hub;

constexpr std::uint16_t port = 47890;
constexpr std::size_t body_limit = 256;

bool same_reply(const Reply& a, const Reply& b) {
    return a.status == b.status && a.headers == b.headers && a.body_text() == b.body_text();
}

bool same_plan(const std::variant<Reply, Operation>& a, const std::variant<Reply, Operation>& b) {
    if (a.index() != b.index()) return false;
    if (const auto* reply = std::get_if<Reply>(&a)) return same_reply(*reply, std::get<Reply>(b));
    const auto& x = std::get<Operation>(a);
    const auto& y = std::get<Operation>(b);
    if (x.index() != y.index()) return false;
    if (const auto* ping = std::get_if<PingParams>(&x)) {
        return ping->core_sha256 == std::get<PingParams>(y).core_sha256;
    }
    if (const auto* start = std::get_if<StartParams>(&x)) {
        const auto& other = std::get<StartParams>(y);
        return start->address == other.address && start->session_id == other.session_id;
    }
    return std::get<StopParams>(x).session_id == std::get<StopParams>(y).session_id;
}

// Every reply the plan gives: a status of the hub's, a known length, and for JSON the error
// envelope with exactly its two string members.
void check_reply(const Reply& reply) {
    FUZZ_CHECK(reply.status == 200 || reply.status == 400 || reply.status == 403 ||
               reply.status == 404 || reply.status == 500);
    const std::string* type = reply.header("content-type");
    FUZZ_CHECK(type != nullptr);
    if (*type == json_content_type) {
        const auto json =
            nlohmann::json::parse(reply.body_text(), nullptr, /*allow_exceptions=*/false);
        FUZZ_CHECK(json.is_object() && json.size() == 2);
        FUZZ_CHECK(json.contains("code") && json["code"].is_string());
        FUZZ_CHECK(json.contains("message") && json["message"].is_string());
    }
}

// The browser guard: a page can make a browser send any of these, so none may run an operation.
void check_guard(const Http1Message& message, const HubRequest& request, const Operation& operation) {
    FUZZ_CHECK(message.find(http::field::origin) == message.end());
    if (const auto host = message.find(http::field::host); host != message.end()) {
        const std::string_view value = host->value();
        FUZZ_CHECK(value == "127.0.0.1:47890" || value == "localhost:47890");
    }
    if (!std::holds_alternative<PingParams>(operation) && request.content_type) {
        FUZZ_CHECK(is_json_media_type(*request.content_type));
    }
}

// The operation's parameters are exactly what its decoder makes of the request.
void check_operation(const HubRequest& request, const Operation& operation) {
    const auto target = split_target(request.target);
    const auto endpoint = match_endpoint(request.method, target.path);
    FUZZ_CHECK(endpoint.has_value());
    if (const auto* ping = std::get_if<PingParams>(&operation)) {
        FUZZ_CHECK(*endpoint == Endpoint::ping);
        const auto decoded = decode_ping_query(target.query);
        FUZZ_CHECK(decoded && decoded->core_sha256 == ping->core_sha256);
    } else if (const auto* start = std::get_if<StartParams>(&operation)) {
        FUZZ_CHECK(*endpoint == Endpoint::start);
        const auto decoded = decode_start_body(request.body);
        FUZZ_CHECK(decoded && decoded->address == start->address &&
                   decoded->session_id == start->session_id);
    } else {
        FUZZ_CHECK(*endpoint == Endpoint::stop);
        const auto decoded = decode_stop_body(request.body);
        FUZZ_CHECK(decoded && decoded->session_id == std::get<StopParams>(operation).session_id);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const boost::asio::const_buffer bytes(data, size);
    http::request_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    boost::system::error_code ec;
    std::size_t used = parser.put(bytes, ec);
    if (ec || !parser.is_header_done()) return 0;

    HubRequest request = hub_request_head(parser.get());
    std::optional<std::uint64_t> announced;
    if (const auto length = parser.content_length()) announced = *length;
    const BodyPlan body_plan = plan_body(request, announced, port, body_limit);
    if (body_plan == BodyPlan::too_large) {
        FUZZ_CHECK(announced && *announced > body_limit);
        return 0;
    }
    if (body_plan == BodyPlan::read) {
        parser.body_limit(body_limit);
        parser.eager(true);
        while (!ec && !parser.is_done() && used < size) {
            used += parser.put(boost::asio::buffer(data + used, size - used), ec);
        }
        if (ec || !parser.is_done()) return 0;  // refused, or the body is still to come
        FUZZ_CHECK(parser.get().body().size() <= body_limit);
        request.body = parser.get().body();
    }

    const auto plan = plan_request(request, port);
    FUZZ_CHECK(same_plan(plan, plan_request(request, port)));
    if (const auto* reply = std::get_if<Reply>(&plan)) {
        check_reply(*reply);
        return 0;
    }
    const auto& operation = std::get<Operation>(plan);
    if (body_plan == BodyPlan::none) {
        // Without its body a start or stop would be decided on nothing.
        FUZZ_CHECK(std::holds_alternative<PingParams>(operation));
    }
    check_guard(parser.get(), request, operation);
    check_operation(request, operation);
    return 0;
}
