/*
 * Builds the hub's replies: JSON records for starts, stops and errors, and plain text for pings.
 * The JSON builders share one serializer, and the busy and stopping replies are error replies with
 * a Retry-After header added. Header functions take a reply by value and hand it back extended, so
 * they can be chained.
 */
#include "service/hub/api/reply.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "common/text.h"

namespace helper::hub {
namespace {

// Compact, non-ASCII unescaped; the replace handler keeps a stray invalid byte from throwing.
Reply json_reply(const nlohmann::ordered_json& json, unsigned status) {
    Reply reply;
    reply.status = status;
    reply.headers.push_back({"Content-Type", std::string(json_content_type)});
    reply.body = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return reply;
}

// Joins the message and its causes in their order: "a" with the causes "b" and "c" gives "a: b:
// c".
std::string error_text(const ErrorChain& error) {
    std::string text = error.message;
    for (const auto& cause : error.causes) text += ": " + cause;
    return text;
}

}  // namespace

// Returns the first match, or null if there is none. The pointer leads into this reply, so it must
// not be used after the headers change or the reply is gone.
const std::string* Reply::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ignoring_ascii_case(h.name, name)) return &h.value;
    }
    return nullptr;
}

Reply json_response(const ErrorBody& record, unsigned status) {
    nlohmann::ordered_json json;
    // The ordered JSON type writes members in the order they are set here, so swapping these lines
    // changes the body's text.
    json["code"] = record.code;
    json["message"] = record.message;
    return json_reply(json, status);
}

Reply json_response(const StartReply& record, unsigned status) {
    nlohmann::ordered_json json;
    json["sessionId"] = record.session_id;
    json["pid"] = record.pid;
    return json_reply(json, status);
}

Reply json_response(const StopReply& record, unsigned status) {
    nlohmann::ordered_json json;
    json["sessionId"] = record.session_id;
    json["stopped"] = record.stopped;
    // Without a reason the member is left out, not written as null.
    if (record.reason) json["reason"] = *record.reason;
    return json_reply(json, status);
}

Reply error_response(std::string code, std::string message, unsigned status) {
    return json_response(ErrorBody{std::move(code), std::move(message)}, status);
}

namespace {

Reply retry_in_a_second(Reply reply) {
    reply.headers.push_back({"Retry-After", "1"});
    return reply;
}

}  // namespace

Reply busy_reply() {
    return retry_in_a_second(error_response("helperBusy", "Helper is busy; try again shortly", 503));
}

Reply stopping_reply() {
    return retry_in_a_second(error_response("helperStopping", "Helper is stopping", 503));
}

Reply ping_response(const Result<std::string>& path_or_error) {
    Reply reply;
    reply.status = path_or_error ? 200 : 409;
    reply.headers.push_back({"Content-Type", std::string(text_content_type)});
    reply.body = path_or_error ? *path_or_error : error_text(path_or_error.error());
    return with_protocol_header(std::move(reply));
}

// Appends without looking for an existing header, so it is for replies that do not come from
// ping_response, which already adds it.
Reply with_protocol_header(Reply reply) {
    reply.headers.push_back(
        {std::string(protocol_header_name), std::string(protocol_header_value)});
    return reply;
}

}  // namespace helper::hub
