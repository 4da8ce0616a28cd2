// What each stand-in plugin does at registration: claim the channel of its own name and answer
// every call on it with an empty response, which the Dart side reads as "not implemented".
#pragma once

#include "flutter_plugin_registrar.h"

namespace flutter_standin_plugins {

inline void AnswerNotImplemented(FlutterDesktopMessengerRef messenger,
                                 const FlutterDesktopMessage* message, void* /*user_data*/) {
    FlutterDesktopMessengerSendResponse(messenger, message->response_handle, nullptr, 0);
}

inline void ClaimChannel(FlutterDesktopPluginRegistrarRef registrar, const char* channel) {
    FlutterDesktopMessengerRef messenger = FlutterDesktopPluginRegistrarGetMessenger(registrar);
    if (messenger != nullptr) {
        FlutterDesktopMessengerSetCallback(messenger, channel, &AnswerNotImplemented, nullptr);
    }
}

}  // namespace flutter_standin_plugins
