// The stand-in engine's inbox. The lines do not depend on how much of the file one read saw; a
// line is refused with a reason exactly when it is not a JSON object with string members channel
// and method and arguments no deeper than the codec reads; an accepted line becomes a
// standard-codec method call for its channel that decodes back to its method and arguments, and
// that the outbox writes back as the same JSON; a refused line is reported on one outbox line of
// JSON.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_method_codec.h"
#include "inbox_lines.h"
#include "json_value_bridge.h"
#include "outbox_events.h"
#include "testing/fuzz_check.h"

namespace {

using flutter_standin::InboxCall;
using flutter_standin::InboxLineError;
using flutter_standin::SplitCompleteLines;
// Compared without regard to member order: codec maps keep their keys sorted.
using Json = nlohmann::json;

void CheckLineSplitting(std::string_view data, std::size_t first_read) {
    const auto whole = SplitCompleteLines(data);
    FUZZ_CHECK(whole.consumed <= data.size());
    FUZZ_CHECK(whole.consumed == 0 || data[whole.consumed - 1] == '\n');
    FUZZ_CHECK(data.find('\n', whole.consumed) == std::string_view::npos);
    for (const auto& line : whole.lines) {
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(line.find('\n') == std::string::npos);
    }

    // The engine reads what the file holds so far and later what follows its last line break.
    const auto first = SplitCompleteLines(data.substr(0, first_read));
    const auto rest = SplitCompleteLines(data.substr(first.consumed));
    std::vector<std::string> lines = first.lines;
    lines.insert(lines.end(), rest.lines.begin(), rest.lines.end());
    FUZZ_CHECK(lines == whole.lines);
    FUZZ_CHECK(first.consumed + rest.consumed == whole.consumed);
}

constexpr int kMaxNesting = flutter::StandardCodecSerializer::kMaxNesting;

// The deepest level in `json` as the codec counts them (the value itself is level 1, map keys and
// values one more), followed no further than one past the codec's limit.
int Depth(const Json& json, int level = 1) {
    if (level > kMaxNesting || !json.is_structured()) return level;
    int deepest = json.is_object() && !json.empty() ? level + 1 : level;  // the keys
    for (const auto& element : json) deepest = std::max(deepest, Depth(element, level + 1));
    return deepest;
}

// The outbox line must be one line of JSON.
Json OutboxLine(const std::string& text) {
    FUZZ_CHECK(text.find('\n') == std::string::npos);
    Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(json.is_object());
    return json;
}

void CheckLine(const std::string& line) {
    // nlohmann's reader stops at a NUL, which JSON text never holds.
    const bool has_nul = line.find('\0') != std::string::npos;
    const Json json = has_nul ? Json(Json::value_t::discarded)
                              : Json::parse(line, nullptr, /*allow_exceptions=*/false);
    const bool call_like = json.is_object() && json.contains("channel") &&
                           json["channel"].is_string() && json.contains("method") &&
                           json["method"].is_string() &&
                           (!json.contains("args") || Depth(json["args"]) <= kMaxNesting);
    const auto parsed = flutter_standin::ParseInboxLine(line);

    if (const auto* error = std::get_if<InboxLineError>(&parsed)) {
        FUZZ_CHECK(!call_like);
        FUZZ_CHECK(!error->reason.empty());
        const Json rejected = OutboxLine(flutter_standin::InboxRejectedLine(line, error->reason));
        FUZZ_CHECK(rejected.value("event", "") == "inbox-rejected");
        FUZZ_CHECK(rejected.value("reason", "") == error->reason);
        // JSON text is valid UTF-8, which the report keeps as it is.
        if (!json.is_discarded()) FUZZ_CHECK(rejected.value("line", "") == line);
        return;
    }
    FUZZ_CHECK(call_like);
    const auto& call = std::get<InboxCall>(parsed);
    FUZZ_CHECK(call.channel == json["channel"].get<std::string>());
    const Json args = json.contains("args") ? json["args"] : Json(nullptr);

    const auto decoded = flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(call.message);
    FUZZ_CHECK(decoded != nullptr);
    FUZZ_CHECK(decoded->method_name() == json["method"].get<std::string>());
    FUZZ_CHECK(decoded->arguments() != nullptr);
    // Numbers compare by value: 1.0 may come back as 1, a huge integer as a double.
    FUZZ_CHECK(Json(flutter_standin::EncodableToJson(*decoded->arguments())) == args);

    const Json echoed = OutboxLine(
        flutter_standin::HostMessageLine(call.channel, call.message.data(), call.message.size()));
    FUZZ_CHECK(echoed["channel"] == json["channel"]);
    FUZZ_CHECK(echoed["method"] == json["method"]);
    FUZZ_CHECK(echoed["args"] == args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::size_t first_read = provider.ConsumeIntegral<std::uint16_t>();
    const std::string file = provider.ConsumeRemainingBytesAsString();
    CheckLineSplitting(file, first_read % (file.size() + 1));
    for (const auto& line : SplitCompleteLines(file).lines) CheckLine(line);
    return 0;
}
