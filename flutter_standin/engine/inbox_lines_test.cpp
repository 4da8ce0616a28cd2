/*
 * Tests the two steps from inbox text to method call: cutting text into whole lines with a byte
 * count, and parsing one line into either a call or an error with a reason. Accepted messages are
 * read back with the standard codec's decoder, so the tests judge what a receiver would see and
 * not the raw bytes. Splitting cases and plain refusals run from parameter tables, while NUL bytes
 * and the nesting limit have tests that build their input in code.
 */
#include "inbox_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flutter/standard_method_codec.h"

namespace {

struct SplitCase {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
    // Counts bytes of data, including line breaks and dropped lines, so it can be larger than the
    // text in lines.
    std::size_t consumed;
};

class SplitCompleteLinesCases : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCompleteLinesCases, TakesOnlyWholeLines) {
    const auto result = flutter_standin::SplitCompleteLines(GetParam().data);
    EXPECT_EQ(result.lines, GetParam().lines);
    EXPECT_EQ(result.consumed, GetParam().consumed);
}

// In "line_then_half" the break is the second byte, so 2 bytes are consumed and "bc" waits. In
// "crlf" the carriage return is cut from the line but still counted: 3 + 2 = 5. In
// "empty_lines_dropped" the four breaks and the "a" make 1 + 2 + 2 + 1 = 6, although one line
// comes out.
INSTANTIATE_TEST_SUITE_P(Texts, SplitCompleteLinesCases,
                         testing::Values(SplitCase{"nothing", "", {}, 0},
                                         SplitCase{"half_a_line", "{\"chan", {}, 0},
                                         SplitCase{"one_line", "a\n", {"a"}, 2},
                                         SplitCase{"line_then_half", "a\nbc", {"a"}, 2},
                                         SplitCase{"crlf", "a\r\nb\n", {"a", "b"}, 5},
                                         SplitCase{"empty_lines_dropped", "\n\r\na\n\n", {"a"}, 6}),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                             // GoogleTest appends this to the test name, so it must be unique and
                             // made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(ParseInboxLine, GivesAStandardMethodCallForTheChannel) {
    const auto parsed = flutter_standin::ParseInboxLine(
        R"({"channel":"com.example/net","method":"refresh","args":[1,"x"]})");
    // get_if gives null when the variant holds the error, so the assertion must come before the
    // first use of call.
    const auto* call = std::get_if<flutter_standin::InboxCall>(&parsed);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->channel, "com.example/net");
    EXPECT_EQ(call->method, "refresh");
    const auto decoded =
        flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(call->message);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->method_name(), "refresh");
    ASSERT_NE(decoded->arguments(), nullptr);
    // Comparing encodable values also compares their types: the JSON 1 has to arrive as int32, and
    // an int64 of 1 would not be equal.
    EXPECT_EQ(*decoded->arguments(),
              flutter::EncodableValue(flutter::EncodableList{flutter::EncodableValue(1),
                                                             flutter::EncodableValue("x")}));
}

TEST(ParseInboxLine, MissingArgumentsAreNull) {
    const auto parsed = flutter_standin::ParseInboxLine(R"({"channel":"c","method":"m"})");
    const auto* call = std::get_if<flutter_standin::InboxCall>(&parsed);
    ASSERT_NE(call, nullptr);
    const auto decoded =
        flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(call->message);
    ASSERT_NE(decoded, nullptr);
    // A decoder can express absent arguments as no value or as a null value; both pass.
    EXPECT_TRUE(decoded->arguments() == nullptr || decoded->arguments()->IsNull());
}

class ParseInboxLineRejects : public testing::TestWithParam<const char*> {};

TEST_P(ParseInboxLineRejects, WithAReason) {
    const auto parsed = flutter_standin::ParseInboxLine(GetParam());
    const auto* error = std::get_if<flutter_standin::InboxLineError>(&parsed);
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->reason.empty());
}

// In order: no JSON, JSON that is no object, a missing channel, a missing method, a channel that
// is a number, a null method, and text after a complete object.
INSTANTIATE_TEST_SUITE_P(Lines, ParseInboxLineRejects,
                         testing::Values("not json", "[1]", R"({"method":"m"})",
                                         R"({"channel":"c"})", R"({"channel":1,"method":"m"})",
                                         R"({"channel":"c","method":null})",
                                         R"({"channel":"c","method":"m"} trailing)"));

TEST(ParseInboxLine, RejectsALineWithANulByte) {
    const std::string call = R"({"channel":"c","method":"m"})";
    // The lengths are given because a string built from a plain char pointer would end at the NUL.
    // The second suffix is the NUL, a space and eight letters, 10 bytes.
    for (const auto& line : {call + std::string("\0", 1), call + std::string("\0 trailing", 10)}) {
        const auto parsed = flutter_standin::ParseInboxLine(line);
        EXPECT_TRUE(std::holds_alternative<flutter_standin::InboxLineError>(parsed))
            << testing::PrintToString(line);
    }
}

// The codec reads arguments nested kMaxNesting levels deep and no deeper; a deeper line is refused
// before it is converted, so a very deep one costs no stack either.
TEST(ParseInboxLine, RefusesArgumentsNestedDeeperThanTheCodecReads) {
    // Builds lists nested depth levels deep; a depth of 2 gives "args":[[]].
    const auto line = [](int depth) {
        return R"({"channel":"c","method":"m","args":)" + std::string(depth, '[') +
               std::string(depth, ']') + "}";
    };
    const int deepest = flutter::StandardCodecSerializer::kMaxNesting;
    // The deepest accepted line must also decode, which shows that the parser's limit does not
    // exceed the codec's.
    const auto parsed = flutter_standin::ParseInboxLine(line(deepest));
    const auto* call = std::get_if<flutter_standin::InboxCall>(&parsed);
    ASSERT_NE(call, nullptr);
    EXPECT_NE(flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(call->message), nullptr);
    // One level more than the limit shows that the boundary is exact.
    for (const int depth : {deepest + 1, 100'000}) {
        const auto refused = flutter_standin::ParseInboxLine(line(depth));
        const auto* error = std::get_if<flutter_standin::InboxLineError>(&refused);
        ASSERT_NE(error, nullptr) << depth;
        // The exact text matters here: it tells a refusal for depth from an ordinary parse error.
        EXPECT_EQ(error->reason, "args nest too deeply");
    }
    // Only the arguments count, and of two "args" members only the last, which is the one read.
    const std::string too_deep = std::string(deepest + 1, '[') + std::string(deepest + 1, ']');
    for (const std::string& members :
         {R"("other":)" + too_deep + R"(,"args":1)", R"("args":)" + too_deep + R"(,"args":1)"}) {
        const std::string accepted = R"({"channel":"c","method":"m",)" + members + "}";
        EXPECT_TRUE(std::holds_alternative<flutter_standin::InboxCall>(
            flutter_standin::ParseInboxLine(accepted)))
            << accepted;
    }
}

}  // namespace
