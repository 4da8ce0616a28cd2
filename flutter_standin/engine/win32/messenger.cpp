/*
 * Carries binary messages both ways between the host and the test files. Messages from the host
 * become outbox lines, and any reply they ask for is posted to the engine as an empty one. An
 * inbox line is parsed and passed to the handler registered for its channel, under a numbered
 * handle that stays in a map until the host responds. Whatever remains in that map is what gets
 * reported as unanswered.
 */
#include "win32/messenger.h"

#include <variant>

#include "inbox_lines.h"
#include "outbox_events.h"
#include "win32/engine.h"

namespace {

// The number only travels in pointer form; it must not be dereferenced.
const FlutterDesktopMessageResponseHandle* HandleFor(std::uintptr_t number) {
    return reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(number);
}

}  // namespace

bool FlutterDesktopMessenger::Send(const char* channel, const std::uint8_t* message,
                                   std::size_t size, FlutterDesktopBinaryReply reply,
                                   void* user_data) {
    // A null message is accepted when its size is zero, which makes an empty message.
    if (channel == nullptr || (message == nullptr && size != 0)) {
        return false;
    }
    engine_.NoteHostMessage(flutter_standin::HostMessageLine(channel, message, size));
    if (reply != nullptr) {
        engine_.PostEmptyReply(reply, user_data);
    }
    return true;
}

void FlutterDesktopMessenger::SetCallback(const char* channel,
                                          FlutterDesktopMessageCallback callback, void* user_data) {
    if (channel == nullptr) {
        return;
    }
    if (callback == nullptr) {
        // A null callback unregisters the channel; any other replaces the handler already there.
        handlers_.erase(std::string(channel));
    } else {
        handlers_[channel] = Handler{callback, user_data};
    }
}

void FlutterDesktopMessenger::SendResponse(const FlutterDesktopMessageResponseHandle* handle,
                                           const std::uint8_t* data, std::size_t size) {
    const auto waiting = awaiting_response_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (waiting == awaiting_response_.end()) {
        engine_.WriteOutbox(flutter_standin::UnknownResponseHandleLine());
        return;
    }
    // The channel is moved out first because erasing destroys the entry that holds it. Once
    // erased, a second response to the same handle takes the unknown-handle path above.
    const std::string channel = std::move(waiting->second.channel);
    awaiting_response_.erase(waiting);
    engine_.WriteOutbox(flutter_standin::HostReplyLine(channel, data, data != nullptr ? size : 0));
}

void FlutterDesktopMessenger::ReportUnansweredCalls() {
    // Numbers rise with each delivery, so the map lists calls in delivery order. Entries stay in
    // place and can still be answered afterwards.
    for (const auto& [number, call] : awaiting_response_) {
        engine_.WriteOutbox(flutter_standin::UnansweredCallLine(call.channel, call.method));
    }
}

void FlutterDesktopMessenger::DeliverInboxLine(std::string_view line) {
    auto parsed = flutter_standin::ParseInboxLine(line);
    if (const auto* error = std::get_if<flutter_standin::InboxLineError>(&parsed)) {
        engine_.WriteOutbox(flutter_standin::InboxRejectedLine(line, error->reason));
        return;
    }
    const auto& call = std::get<flutter_standin::InboxCall>(parsed);
    const auto handler = handlers_.find(call.channel);
    if (handler == handlers_.end()) {
        engine_.WriteOutbox(flutter_standin::HostReplyLine(call.channel, nullptr, 0));
        return;
    }
    const Handler target = handler->second;
    const std::uintptr_t number = next_handle_++;
    // Recorded before the callback runs, since the host may respond from inside it and the
    // response must find its entry. Numbering starts at 1, so a null handle matches nothing.
    awaiting_response_.emplace(number, AwaitedCall{call.channel, call.method});
    FlutterDesktopMessage message{};
    message.struct_size = sizeof(message);
    // These pointers refer to the parsed line, a local of this method, so a handler that answers
    // later must copy what it needs before returning.
    message.channel = call.channel.c_str();
    message.message = call.message.data();
    message.message_size = call.message.size();
    message.response_handle = HandleFor(number);
    target.callback(this, &message, target.user_data);
}
