/*
 * Pins the exact bytes of the JSON and plain-text replies, along with their status and headers.
 * Bodies are compared as whole strings, not parsed back, so a changed escape, space or member
 * order fails even where the JSON would mean the same. The last test covers both outcomes of a
 * ping.
 */
#include "service/hub/api/reply.h"

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

TEST(JsonReplies, EscapeOnlyWhatTheWireRulesName) {
    const std::string message = std::string("q\" b\\ s/ \b\f\n\r\t ") + '\x01' + '\x1f' + " \x7f" +
                                " \xC3\xA9 \xE2\x82\xAC";
    const Reply reply = error_response("coreStopFailed", message, 500);
    EXPECT_EQ(reply.body,
              "{\"code\":\"coreStopFailed\",\"message\":\"q\\\" b\\\\ s/ \\b\\f\\n\\r\\t "
              "\\u0001\\u001f \x7f \xC3\xA9 \xE2\x82\xAC\"}");
    EXPECT_EQ(reply.status, 500u);
    ASSERT_NE(reply.header("content-type"), nullptr);
    EXPECT_EQ(*reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.header(protocol_header_name), nullptr);
}

TEST(JsonReplies, InvalidUtf8InATextDoesNotThrow) {
    // 0xFF never occurs in UTF-8. It comes out as U+FFFD (bytes EF BF BD) and the text around it
    // stays.
    const Reply reply = error_response("internalError", "bad \xFF byte", 500);
    EXPECT_EQ(reply.body, "{\"code\":\"internalError\",\"message\":\"bad \xEF\xBF\xBD byte\"}");
}

TEST(JsonReplies, RecordsKeepTheirMemberOrder) {
    // The largest 32-bit pid must not turn negative, and sorted keys would put pid before
    // sessionId.
    EXPECT_EQ(json_response(StartReply{"0123456789abcdef0123456789abcdef", 4294967295u}, 200).body,
              "{\"sessionId\":\"0123456789abcdef0123456789abcdef\",\"pid\":4294967295}");
    EXPECT_EQ(json_response(StopReply{"s", false, "notRunning"}, 200).body,
              "{\"sessionId\":\"s\",\"stopped\":false,\"reason\":\"notRunning\"}");
    // Without a reason the member is left out, not written as null.
    EXPECT_EQ(json_response(StopReply{"s", true, std::nullopt}, 200).body,
              "{\"sessionId\":\"s\",\"stopped\":true}");
}

TEST(PingReplies, CarryTheProtocolHeaderInBothForms) {
    // Plain text, so the backslashes are not doubled as they would be in JSON.
    const Reply found = ping_response(std::string("C:\\Program Files\\helper.exe"));
    EXPECT_EQ(found.status, 200u);
    EXPECT_EQ(found.body, "C:\\Program Files\\helper.exe");
    const Reply failed = ping_response(fail("File not found. (os error 2)"));
    EXPECT_EQ(failed.status, 409u);
    EXPECT_EQ(failed.body, "File not found. (os error 2)");
    for (const Reply* reply : {&found, &failed}) {
        ASSERT_NE(reply->header(protocol_header_name), nullptr);
        EXPECT_EQ(*reply->header(protocol_header_name), "6");
        EXPECT_EQ(*reply->header("content-type"), "text/plain; charset=utf-8");
    }
}

}  // namespace
}  // namespace helper::hub
