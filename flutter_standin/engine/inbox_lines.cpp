#include "inbox_lines.h"

#include <memory>

#include "flutter/method_call.h"
#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_method_codec.h"
#include "json_value_bridge.h"

namespace flutter_standin {

CompleteLines SplitCompleteLines(std::string_view data) {
    CompleteLines result;
    std::size_t start = 0;
    for (std::size_t end = data.find('\n'); end != std::string_view::npos;
         end = data.find('\n', start)) {
        std::string_view line = data.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            result.lines.emplace_back(line);
        }
        start = end + 1;
    }
    result.consumed = start;
    return result;
}

std::variant<InboxCall, InboxLineError> ParseInboxLine(std::string_view line) {
    // nlohmann's reader takes a NUL byte, which JSON text never holds, for the end of the text:
    // what followed would go unread.
    if (line.find('\0') != std::string_view::npos) {
        return InboxLineError{"not a JSON object"};
    }
    // Follows how deep the last "args" member nests, counted as the codec counts (the arguments
    // themselves are level 1): the codec reads no deeper, and a far deeper line would exhaust the
    // stack while it is being converted.
    using Json = nlohmann::ordered_json;
    std::string member;
    int args_depth = 0;
    const Json::parser_callback_t watch_args = [&](int depth, Json::parse_event_t event,
                                                   Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key) {
            member = parsed.get<std::string>();
            if (member == "args") args_depth = 0;
        } else if (member == "args" && depth > args_depth) {
            args_depth = depth;
        }
        return true;
    };
    const auto json = Json::parse(line, watch_args, false);
    if (json.is_discarded() || !json.is_object()) {
        return InboxLineError{"not a JSON object"};
    }
    const auto channel = json.find("channel");
    const auto method = json.find("method");
    if (channel == json.end() || !channel->is_string()) {
        return InboxLineError{"no channel string"};
    }
    if (method == json.end() || !method->is_string()) {
        return InboxLineError{"no method string"};
    }
    if (args_depth > flutter::StandardCodecSerializer::kMaxNesting) {
        return InboxLineError{"args nest too deeply"};
    }
    const auto args = json.find("args");
    auto arguments = std::make_unique<flutter::EncodableValue>(
        args == json.end() ? flutter::EncodableValue() : JsonToEncodable(*args));
    const flutter::MethodCall<flutter::EncodableValue> call(method->get<std::string>(),
                                                            std::move(arguments));
    return InboxCall{
        channel->get<std::string>(), call.method_name(),
        std::move(*flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call))};
}

}  // namespace flutter_standin
