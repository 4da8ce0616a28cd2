/*
 * Pins the text of the outbox lines, mostly as whole strings, so member names, their order and the
 * escaping are all part of the check. Input for the decoding functions is made with the standard
 * codec's own encoder, and a few bytes that do not decode cover the hex form. Replies run from a
 * table that pairs each envelope with its line.
 */
#include "outbox_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "flutter/method_call.h"
#include "flutter/standard_method_codec.h"

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

const flutter::StandardMethodCodec& Codec() { return flutter::StandardMethodCodec::GetInstance(); }

// The first part compares a whole line with the defaults and no AOT library. The second sets the
// library and other settings and looks just for the parts that changed.
TEST(EngineStartLine, NamesEachSettingOfTheRecord) {
    flutter_standin::EngineStartEvent event;
    event.assets_path = "data\\flutter_assets";
    event.icu_data_path = "data\\icudtl.dat";
    // The space inside the second argument shows that arguments stay separate and are not joined
    // or split.
    event.entrypoint_arguments = {"--a", "b c"};
    event.settings.impeller_switch = 2;
    // In a raw literal the two backslashes are two characters, the JSON escape for the single one
    // in the path.
    EXPECT_EQ(
        flutter_standin::EngineStartLine(event),
        R"({"event":"engine","assets":"data\\flutter_assets","icu":"data\\icudtl.dat","aot":null,)"
        R"("entrypoint":"","args":["--a","b c"],"settings":{"gpu_preference":0,"ui_thread_policy":0,)"
        R"("accessibility_mode":0,"impeller_switch":2,"enable_flutter_gpu":false}})");
    event.aot_library_path = "data\\app.so";
    // Filled by position: GPU preference, UI thread policy, accessibility mode, Impeller switch,
    // Flutter GPU. Reordering the fields of EngineSettings would change what this line means.
    event.settings = {1, 2, 1, 0, true};
    const std::string line = flutter_standin::EngineStartLine(event);
    EXPECT_NE(line.find(R"("aot":"data\\app.so")"), std::string::npos) << line;
    EXPECT_NE(
        line.find(R"("settings":{"gpu_preference":1,"ui_thread_policy":2,"accessibility_mode":1,)"
                  R"("impeller_switch":0,"enable_flutter_gpu":true})"),
        std::string::npos)
        << line;
}

// The map is filled as wifi, iface, ipv6 and expected as iface, ipv6, wifi, because the codec's
// map sorts its keys.
TEST(HostMessageLine, DecodesAMethodCall) {
    const flutter::MethodCall<EncodableValue> call(
        "snapshot", std::make_unique<EncodableValue>(EncodableMap{
                        {EncodableValue("wifi"), EncodableValue(false)},
                        {EncodableValue("iface"), EncodableValue("")},
                        {EncodableValue("ipv6"),
                         EncodableValue(flutter::EncodableList{EncodableValue("2409:8a1e::5")})}}));
    // The encoder hands back an owning pointer, which has to live until the line has been built
    // from its data.
    const auto bytes = Codec().EncodeMethodCall(call);
    EXPECT_EQ(
        flutter_standin::HostMessageLine("com.example/net", bytes->data(), bytes->size()),
        R"({"channel":"com.example/net","method":"snapshot","args":{"iface":"","ipv6":["2409:8a1e::5"],"wifi":false}})");
}

// Each byte takes two lower-case digits, so 0x07 keeps its leading zero.
TEST(HostMessageLine, GivesBytesThatAreNoMethodCallInHex) {
    const std::uint8_t garbage[] = {0x07, 0xff, 0x10};
    EXPECT_EQ(flutter_standin::HostMessageLine("c", garbage, sizeof(garbage)),
              R"({"channel":"c","bytes":"07ff10"})");
    // A null pointer is valid input when the size is 0, and gives empty hex text instead of a
    // missing member.
    EXPECT_EQ(flutter_standin::HostMessageLine("c", nullptr, 0), R"({"channel":"c","bytes":""})");
}

struct ReplyCase {
    const char* name;
    std::vector<std::uint8_t> envelope;
    std::string expected;
};

// Copies the bytes out before the encoder's temporary owner is destroyed. A null value encodes a
// success without a result.
std::vector<std::uint8_t> Success(const EncodableValue* value) {
    return *Codec().EncodeSuccessEnvelope(value);
}

class HostReplyLineCases : public testing::TestWithParam<ReplyCase> {};

TEST_P(HostReplyLineCases, ReportsTheOutcome) {
    const auto& envelope = GetParam().envelope;
    // For the empty envelope data() may be null, so the size has to decide the outcome.
    EXPECT_EQ(flutter_standin::HostReplyLine("ch", envelope.data(), envelope.size()),
              GetParam().expected);
}

// Named constants, because the encoders take pointers and the cases need something to point to.
const EncodableValue kList(flutter::EncodableList{EncodableValue(1), EncodableValue("two")});
const EncodableValue kDetails(EncodableMap{{EncodableValue("why"), EncodableValue("x")}});

// The cases cover each form a reply can take: a result, an error, the bare "notImplemented" and
// hex. Absent parts still appear: a success without a value gives a null result, and an error
// encoded with just a code gives an empty message and null details.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, HostReplyLineCases,
    testing::Values(
        ReplyCase{"success_with_value", Success(&kList),
                  R"({"channel":"ch","reply":{"result":[1,"two"]}})"},
        ReplyCase{"success_without_value", Success(nullptr),
                  R"({"channel":"ch","reply":{"result":null}})"},
        ReplyCase{
            "error_with_details", *Codec().EncodeErrorEnvelope("E1", "failed", &kDetails),
            R"({"channel":"ch","reply":{"error":{"code":"E1","message":"failed","details":{"why":"x"}}}})"},
        ReplyCase{
            "error_without_details", *Codec().EncodeErrorEnvelope("E2"),
            R"({"channel":"ch","reply":{"error":{"code":"E2","message":"","details":null}}})"},
        ReplyCase{"empty_is_not_implemented", {}, R"({"channel":"ch","reply":"notImplemented"})"},
        ReplyCase{"undecodable", {0x09, 0x01}, R"({"channel":"ch","reply":{"bytes":"0901"}})"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// Of these events, the plugin, window message and unanswered call lines carry data after the name;
// the others consist of the name alone.
TEST(EventLines, HaveTheirFixedForm) {
    EXPECT_EQ(flutter_standin::PluginLine("WindowManagerPlugin"),
              R"({"event":"plugin","name":"WindowManagerPlugin"})");
    EXPECT_EQ(flutter_standin::FirstFrameLine(), R"({"event":"first-frame"})");
    // 0x8011 is 32768 + 17, hence the decimal 32785.
    EXPECT_EQ(flutter_standin::WindowMessageLine(0x8011),
              R"({"event":"window-message","message":32785})");
    EXPECT_EQ(flutter_standin::EngineDestroyedLine(), R"({"event":"engine-destroyed"})");
    EXPECT_EQ(flutter_standin::ReloadSystemFontsLine(), R"({"event":"reload-system-fonts"})");
    EXPECT_EQ(flutter_standin::UnansweredCallLine("c/d", "refresh"),
              R"({"event":"unanswered-call","channel":"c/d","method":"refresh"})");
}

}  // namespace
