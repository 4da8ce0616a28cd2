/*
 * Builds one JSON text per engine event and keeps nothing between calls. Members are printed in
 * the order they are assigned, because ordered_json keeps insertion order, so moving an assignment
 * changes the output format. Messages and replies from the host are decoded with the standard
 * codec and translated by EncodableToJson; bytes that do not decode are shown in hex. DumpCompact
 * prints each line, which keeps it free of line breaks whatever the texts contain.
 */
#include "outbox_events.h"

#include <memory>

#include "common/text.h"
#include "flutter/method_result.h"
#include "flutter/standard_method_codec.h"
#include "json_value_bridge.h"

namespace flutter_standin {
namespace {

using Json = nlohmann::ordered_json;

// For events that carry nothing but their name, as in {"event":"first-frame"}.
std::string EventLine(std::string_view name) {
    Json line;
    line["event"] = std::string(name);
    return DumpCompact(line);
}

// Records whichever outcome the codec reports for an envelope.
class CapturedReply : public flutter::MethodResult<flutter::EncodableValue> {
public:
    // Stays empty until the codec reports an outcome, which keeps "nothing reported" apart from a
    // reported null.
    std::optional<Json> reply;

protected:
    // A success without a value arrives as a null pointer and is written as {"result":null}, the
    // same as a success whose value is null.
    void SuccessInternal(const flutter::EncodableValue* result) override {
        Json success;
        success["result"] = result ? EncodableToJson(*result) : Json(nullptr);
        reply = std::move(success);
    }
    void ErrorInternal(const std::string& code, const std::string& message,
                       const flutter::EncodableValue* details) override {
        Json error;
        error["code"] = code;
        error["message"] = message;
        error["details"] = details ? EncodableToJson(*details) : Json(nullptr);
        Json failure;
        // The outer "error" member lets a reader tell a failure from a success by the member name
        // alone.
        failure["error"] = std::move(error);
        reply = std::move(failure);
    }
    // A bare string and no object, the same text HostReplyLine writes for an empty reply.
    void NotImplementedInternal() override { reply = Json("notImplemented"); }
};

// The codec calls one of the overrides before it returns, so captured can live on the stack and be
// read directly afterwards.
std::optional<Json> DecodeEnvelope(const std::uint8_t* reply, std::size_t size) {
    CapturedReply captured;
    if (!flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(reply, size,
                                                                                      &captured)) {
        return std::nullopt;
    }
    return captured.reply;
}

}  // namespace

std::string EngineStartLine(const EngineStartEvent& event) {
    Json line;
    line["event"] = "engine";
    line["assets"] = event.assets_path;
    line["icu"] = event.icu_data_path;
    // A missing library is written as null instead of being left out, so the line has the same
    // members in both cases.
    line["aot"] = event.aot_library_path ? Json(*event.aot_library_path) : Json(nullptr);
    line["entrypoint"] = event.entrypoint;
    line["args"] = event.entrypoint_arguments;
    Json settings;
    settings["gpu_preference"] = event.settings.gpu_preference;
    settings["ui_thread_policy"] = event.settings.ui_thread_policy;
    settings["accessibility_mode"] = event.settings.accessibility_mode;
    settings["impeller_switch"] = event.settings.impeller_switch;
    settings["enable_flutter_gpu"] = event.settings.enable_flutter_gpu;
    line["settings"] = std::move(settings);
    return DumpCompact(line);
}

std::string PluginLine(std::string_view registrar_name) {
    Json line;
    line["event"] = "plugin";
    line["name"] = std::string(registrar_name);
    return DumpCompact(line);
}

std::string FirstFrameLine() { return EventLine("first-frame"); }

// The number is printed in decimal: 0x8011 appears as 32785.
std::string WindowMessageLine(unsigned int message) {
    Json line;
    line["event"] = "window-message";
    line["message"] = message;
    return DumpCompact(line);
}

std::string ReloadSystemFontsLine() { return EventLine("reload-system-fonts"); }

std::string EngineDestroyedLine() { return EventLine("engine-destroyed"); }

std::string UnknownResponseHandleLine() { return EventLine("unknown-response-handle"); }

std::string UnansweredCallLine(std::string_view channel, std::string_view method) {
    Json line;
    line["event"] = "unanswered-call";
    line["channel"] = std::string(channel);
    line["method"] = std::string(method);
    return DumpCompact(line);
}

// The line has no "event" member. A reader tells a decoded call from raw bytes by finding "method"
// and "args" or "bytes".
std::string HostMessageLine(std::string_view channel, const std::uint8_t* message,
                            std::size_t size) {
    Json line;
    line["channel"] = std::string(channel);
    // The result is null when the bytes are no method call; 07 ff 10 is then written as "07ff10".
    const auto call = flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(message, size);
    if (call) {
        line["method"] = call->method_name();
        // Arguments can be absent from a decoded call, so the pointer is tested before it is read.
        line["args"] = call->arguments() ? EncodableToJson(*call->arguments()) : Json(nullptr);
    } else {
        line["bytes"] = helper::lower_hex({message, size});
    }
    return DumpCompact(line);
}

std::string HostReplyLine(std::string_view channel, const std::uint8_t* reply, std::size_t size) {
    Json line;
    line["channel"] = std::string(channel);
    // Has to come before decoding: an empty reply contains no envelope and has a meaning of its
    // own.
    if (size == 0) {
        line["reply"] = "notImplemented";
    } else if (auto decoded = DecodeEnvelope(reply, size)) {
        line["reply"] = std::move(*decoded);
    } else {
        Json undecoded;
        undecoded["bytes"] = helper::lower_hex({reply, size});
        line["reply"] = std::move(undecoded);
    }
    return DumpCompact(line);
}

// The refused text is stored as a JSON string, so its quotes are escaped and invalid UTF-8 is
// replaced; even a broken line leaves a valid outbox line.
std::string InboxRejectedLine(std::string_view line_text, std::string_view reason) {
    Json line;
    line["event"] = "inbox-rejected";
    line["line"] = std::string(line_text);
    line["reason"] = std::string(reason);
    return DumpCompact(line);
}

}  // namespace flutter_standin
