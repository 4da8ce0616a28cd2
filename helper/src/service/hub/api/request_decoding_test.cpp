/*
 * Table-driven checks of the query, media type and body decoders, weighted towards input that must
 * be refused. Each loop attaches the failing input to its message, since one test covers many
 * cases. Accepted bodies are compared by decoded value, and refused ones need only give an empty
 * optional. The start and stop decoders share their parsing, so the cases on the start body stand
 * for much of both.
 */
#include "service/hub/api/request_decoding.h"

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

TEST(PingQuery, NeedsExactlyOneCoreSha256) {
    struct Case {
        const char* query;
        // An empty string means the key was found with an empty value; nullopt means the query was
        // refused.
        std::optional<std::string> expected;
    };
    // Covers percent and plus decoding ("%41b+c" gives "Ab c"), a key without an equals sign, and
    // stray ampersands that add no pair. The refused ones have no pair, a repeated key, a second
    // key, or a key in another letter case.
    const Case cases[] = {
        {"coreSha256=%41b+c", "Ab c"},
        {"coreSha256=", ""},
        {"coreSha256", ""},
        {"&coreSha256=x&", "x"},
        {"", std::nullopt},
        {"coreSha256=a&coreSha256=a", std::nullopt},
        {"coreSha256=a&other=b", std::nullopt},
        {"CoreSha256=a", std::nullopt},
        {"coresha256=a", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto params = decode_ping_query(c.query);
        // Stops the test on a mismatch, so below a present result implies a present expected
        // value.
        ASSERT_EQ(params.has_value(), c.expected.has_value()) << c.query;
        if (params) {
            EXPECT_EQ(params->core_sha256, *c.expected) << c.query;
        }
    }
}

TEST(MediaType, AcceptsApplicationJsonInAnyCaseWithParameters) {
    // The quoted "x;y" shows that a semicolon inside quotes does not start a new parameter; the
    // last entry shows that a trailing semicolon is harmless.
    const char* accepted[] = {
        "application/json",
        "APPLICATION/JSON",
        "Application/Json",
        "application/json; charset=utf-8",
        "application/json;charset=\"utf-8\"",
        "application/json ; a=b ;c=\"x;y\"",
        "application/json;",
    };
    for (const char* type : accepted) EXPECT_TRUE(is_json_media_type(type)) << type;
    const char* refused[] = {
        "",
        "text/plain",
        "application/json-patch",
        "application/jsonx",
        "application/*",
        "application/vnd.x+json",
        "application",
        "application/",
        "/json",
        "application /json",
        "application/json charset=utf-8",
        "application/json; charset",
        "application/json; charset=",
        "application/json; charset=\"unterminated",
        "application/json, text/plain",
    };
    for (const char* type : refused) EXPECT_FALSE(is_json_media_type(type)) << type;
}

// A raw string, so it holds the backslashes as they appear. The JSON bodies below double each one,
// and decoding must bring back this text.
const std::string address = R"(\\.\pipe\NimbrelCore_0123456789abcdef0123456789abcdef)";

TEST(StartBody, ObjectAndArrayFormsDecode) {
    const char* bodies[] = {
        R"({"address":"\\\\.\\pipe\\NimbrelCore_0123456789abcdef0123456789abcdef","sessionId":"s"})",
        R"( {"sessionId":"s", "address":"\\\\.\\pipe\\NimbrelCore_0123456789abcdef0123456789abcdef"} )",
        R"(["\\\\.\\pipe\\NimbrelCore_0123456789abcdef0123456789abcdef","s"])",
        ("\r\n\t[\"\\\\\\\\.\\\\pipe\\\\NimbrelCore_0123456789abcdef0123456789abcdef\",\"\\u0073\"]"
         "\n"),
    };
    for (const char* body : bodies) {
        const auto params = decode_start_body(body);
        ASSERT_TRUE(params) << body;
        EXPECT_EQ(params->address, address);
        EXPECT_EQ(params->session_id, "s");
    }
}

TEST(StartBody, RefusesEverythingElse) {
    // The cases run from empty text and values that are no record, through missing, extra,
    // repeated and wrongly typed members, to trailing data, comments, a trailing comma, wrong
    // array lengths, nesting, invalid UTF-8, byte-order marks and single quotes. The member name
    // with a capital A shows that names are matched by exact case.
    const char* bodies[] = {
        "",
        " ",
        "null",
        "\"s\"",
        "1",
        "{}",
        "[]",
        R"({"address":"a"})",
        R"({"address":"a","sessionId":"s","extra":"x"})",
        R"({"address":"a","sessionId":"s","sessionId":"s"})",
        R"({"address":"a","sessionId":1})",
        R"({"address":"a","sessionId":null})",
        R"({"address":"a","sessionId":true})",
        R"({"address":"a","sessionId":["s"]})",
        R"({"address":"a","sessionId":{}})",
        R"({"Address":"a","sessionId":"s"})",
        R"({"address":"a","sessionId":"s"} x)",
        R"({"address":"a","sessionId":"s"}{})",
        R"({"address":"a","sessionId":"s"} // c)",
        R"(/* c */ {"address":"a","sessionId":"s"})",
        R"({"address":"a","sessionId":"s",})",
        R"(["a"])",
        R"(["a","s","x"])",
        R"(["a",1])",
        R"(["a",null])",
        R"([["a"],"s"])",
        "{\"address\":\"a\",\"sessionId\":\"\xFF\"}",
        "{\"address\":\"a\",\"sessionId\":\"s\"}\xEF\xBB\xBF",
        "\xEF\xBB\xBF{\"address\":\"a\",\"sessionId\":\"s\"}",
        "\xEF\xBB\xBF[\"a\",\"s\"]",
        "{'address':'a','sessionId':'s'}",
    };
    for (const char* body : bodies) EXPECT_FALSE(decode_start_body(body)) << body;
}

// Bytes that nlohmann's reader would pass over on its own, around bodies that decode.
TEST(StartBody, RefusesWhatTheJsonReaderWouldPassOver) {
    struct Case {
        std::string before;
        std::string after;
    };
    // The strings with a NUL byte are given explicit lengths, because building them from the
    // literal alone would stop at the NUL and leave them empty. The 10 counts the NUL, a space and
    // the eight letters of "trailing".
    const Case cases[] = {
        {"\xEF\xBB\xBF", ""},
        {"", std::string("\0", 1)},
        {"", std::string("\0 trailing", 10)},
    };
    for (const auto& c : cases) {
        // Puts the extra bytes around a body that would decode without them, so a refusal can come
        // only from those bytes.
        const auto wrapped = [&](std::string body) { return c.before + body + c.after; };
        // One decoder gets the object form and the other the array form, so both forms and both
        // record sizes meet each case.
        EXPECT_FALSE(decode_start_body(wrapped(R"({"address":"a","sessionId":"s"})")))
            << testing::PrintToString(c.before) << testing::PrintToString(c.after);
        EXPECT_FALSE(decode_stop_body(wrapped(R"(["s"])")))
            << testing::PrintToString(c.before) << testing::PrintToString(c.after);
    }
}

TEST(StopBody, TakesOnlyTheSessionId) {
    EXPECT_EQ(decode_stop_body(R"({"sessionId":"a\"b"})")->session_id, "a\"b");
    EXPECT_EQ(decode_stop_body(R"(["s"])")->session_id, "s");
    // The address is a known member of a start body but an unknown one here, so it is refused, not
    // ignored.
    EXPECT_FALSE(decode_stop_body(R"({"sessionId":"s","address":"a"})"));
    EXPECT_FALSE(decode_stop_body(R"(["s","t"])"));
    EXPECT_FALSE(decode_stop_body(R"({})"));
}

}  // namespace
}  // namespace helper::hub
