/*
 * Checks the method codec against byte strings written out by hand, so a change to the wire layout
 * shows even when encoder and decoder still agree with each other. Replies are observed through
 * Recorder, which copies what a result handler was told into an Outcome for the tests to compare.
 * Malformed input has its own tables, where a call must decode to null and a reply must report
 * nothing.
 */
#include "flutter/standard_method_codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flutter/method_result_functions.h"
#include "testing/encodable_value_printer.h"
#include "testing/hex_bytes.h"

namespace flutter {
namespace {

const StandardMethodCodec& Codec() { return StandardMethodCodec::GetInstance(); }

// What a MethodResult was told, to compare against expectations.
struct Outcome {
    std::string kind;  // "success", "error", "notImplemented"; empty while nothing was reported
    std::optional<EncodableValue> value;  // result or details; empty for none
    std::string code;
    std::string message;
    // Counts calls of any handler, so a second report shows even if it repeats the first.
    int reports = 0;
};

// The handlers keep the raw pointer, so the Outcome has to outlive the returned object. A null
// result or details pointer leaves value empty, which tells it apart from a value that is itself
// null.
MethodResultFunctions<> Recorder(Outcome* outcome) {
    return MethodResultFunctions<>(
        [outcome](const EncodableValue* result) {
            outcome->kind = "success";
            if (result != nullptr) {
                outcome->value = *result;
            }
            ++outcome->reports;
        },
        [outcome](const std::string& code, const std::string& message,
                  const EncodableValue* details) {
            outcome->kind = "error";
            outcome->code = code;
            outcome->message = message;
            if (details != nullptr) {
                outcome->value = *details;
            }
            ++outcome->reports;
        },
        [outcome] {
            outcome->kind = "notImplemented";
            ++outcome->reports;
        });
}

TEST(StandardMethodCodecTest, MethodCallIsTheNameThenTheArguments) {
    const MethodCall<> with_arguments(
        "snapshot", std::make_unique<EncodableValue>(
                        EncodableMap{{EncodableValue("wifi"), EncodableValue(false)}}));
    // The name is 07 for a string, 08 for its length, then the eight letters. The arguments are 0d
    // for a map, 01 for one entry, the key as 07 04 and four letters, and 02 for false.
    EXPECT_EQ(*Codec().EncodeMethodCall(with_arguments),
              Hex("07 08 73 6e 61 70 73 68 6f 74  0d 01 07 04 77 69 66 69 02"));

    const MethodCall<> without_arguments("refresh", nullptr);
    const auto encoded = Codec().EncodeMethodCall(without_arguments);
    EXPECT_EQ(*encoded, Hex("07 07 72 65 66 72 65 73 68 00"));

    // The round trip is not exact: a null arguments pointer is sent as 00 and comes back as a
    // pointer to a null value.
    const auto decoded = Codec().DecodeMethodCall(*encoded);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->method_name(), "refresh");
    ASSERT_NE(decoded->arguments(), nullptr);
    EXPECT_TRUE(decoded->arguments()->IsNull());
}

TEST(StandardMethodCodecTest, DecodedCallKeepsItsArguments) {
    const EncodableValue arguments(EncodableList{EncodableValue(1.5), EncodableValue("x")});
    const auto encoded =
        Codec().EncodeMethodCall(MethodCall<>("m", std::make_unique<EncodableValue>(arguments)));
    const auto decoded = Codec().DecodeMethodCall(encoded->data(), encoded->size());
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->method_name(), "m");
    ASSERT_NE(decoded->arguments(), nullptr);
    EXPECT_EQ(*decoded->arguments(), arguments);
}

TEST(StandardMethodCodecTest, MalformedMethodCallsDecodeToNull) {
    struct BadCase {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // In 07 05 6d the length promises five letters and only one follows. In 07 01 6d 00 00 the
    // name "m" and null arguments are complete, and the extra 00 makes the message invalid.
    const BadCase cases[] = {
        {"empty", {}},
        {"name that is not a string", Hex("03 01 00 00 00 00")},
        {"name without arguments", Hex("07 01 6d")},
        {"name cut short", Hex("07 05 6d")},
        {"bytes after the arguments", Hex("07 01 6d 00 00")},
        {"arguments of an unknown type", Hex("07 01 6d 0f")},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Codec().DecodeMethodCall(c.bytes), nullptr);
    }
}

TEST(StandardMethodCodecTest, EnvelopesHaveTheStandardLayout) {
    const EncodableValue seven(int32_t{7});
    EXPECT_EQ(*Codec().EncodeSuccessEnvelope(), Hex("00 00"));
    EXPECT_EQ(*Codec().EncodeSuccessEnvelope(&seven), Hex("00 03 07 00 00 00"));
    // After envelope 01 comes code "e" as 07 01 65, then null for the empty message and null for
    // the absent details.
    EXPECT_EQ(*Codec().EncodeErrorEnvelope("e"), Hex("01 07 01 65 00 00"));
    EXPECT_EQ(*Codec().EncodeErrorEnvelope("e", "m", &seven),
              Hex("01 07 01 65 07 01 6d 03 07 00 00 00"));
}

TEST(StandardMethodCodecTest, RepliesReachTheResult) {
    struct ReplyCase {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string kind;
        std::optional<EncodableValue> value;
        std::string code;
        std::string message;
    };
    // In 00 07 02 6f 6b the envelope is followed by a two-letter string, "ok". The null in 00 00
    // must arrive as no value at all, hence nullopt instead of a null EncodableValue.
    const ReplyCase cases[] = {
        {"empty reply", {}, "notImplemented", std::nullopt, "", ""},
        {"success without value", Hex("00 00"), "success", std::nullopt, "", ""},
        {"success with value", Hex("00 07 02 6f 6b"), "success", EncodableValue("ok"), "", ""},
        {"error with null message", Hex("01 07 01 65 00 00"), "error", std::nullopt, "e", ""},
        {"error with everything", Hex("01 07 01 65 07 01 6d 01"), "error", EncodableValue(true),
         "e", "m"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        auto result = Recorder(&outcome);
        // The empty case may pass a null data pointer; a size of zero is handled before any byte
        // is read.
        EXPECT_TRUE(
            Codec().DecodeAndProcessResponseEnvelope(c.bytes.data(), c.bytes.size(), &result));
        EXPECT_EQ(outcome.reports, 1);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.value, c.value);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
    }
}

TEST(StandardMethodCodecTest, EncodedEnvelopesDecodeToWhatWasSent) {
    const EncodableValue details(EncodableList{EncodableValue(int64_t{9})});
    Outcome outcome;
    auto result = Recorder(&outcome);
    const auto error = Codec().EncodeErrorEnvelope("code", "message", &details);
    ASSERT_TRUE(Codec().DecodeAndProcessResponseEnvelope(error->data(), error->size(), &result));
    EXPECT_EQ(outcome.kind, "error");
    EXPECT_EQ(outcome.code, "code");
    EXPECT_EQ(outcome.message, "message");
    EXPECT_EQ(outcome.value, details);
}

TEST(StandardMethodCodecTest, MalformedRepliesReportNothing) {
    struct BadCase {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The wrong-type cases are complete messages, rejected only by the type check in ReadReply: 01
    // 07 01 65 01 00 reads as code "e", message true and null details. In 01 07 09 65 the code
    // claims nine letters but has one.
    const BadCase cases[] = {
        {"unknown envelope", Hex("02 00")},
        {"success without its value", Hex("00")},
        {"bytes after the value", Hex("00 00 00")},
        {"error code that is not a string", Hex("01 03 01 00 00 00 00 00")},
        {"error message that is not a string", Hex("01 07 01 65 01 00")},
        {"error without details", Hex("01 07 01 65 00")},
        {"error code cut short", Hex("01 07 09 65")},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        auto result = Recorder(&outcome);
        EXPECT_FALSE(
            Codec().DecodeAndProcessResponseEnvelope(c.bytes.data(), c.bytes.size(), &result));
        // A false return must leave the result untouched, so that the caller can still report the
        // failure itself.
        EXPECT_EQ(outcome.reports, 0);
    }
}

}  // namespace
}  // namespace flutter
