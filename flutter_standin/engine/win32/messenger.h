// The engine's side of binary messages. The host's messages go to the test outbox (the only Dart
// side there is); the inbox's calls go to the host's channel handlers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "flutter_messenger.h"

struct FlutterDesktopEngine;

struct FlutterDesktopMessenger {
public:
    explicit FlutterDesktopMessenger(FlutterDesktopEngine& engine) : engine_(engine) {}
    FlutterDesktopMessenger(const FlutterDesktopMessenger&) = delete;
    FlutterDesktopMessenger& operator=(const FlutterDesktopMessenger&) = delete;

    bool Send(const char* channel, const std::uint8_t* message, std::size_t size,
              FlutterDesktopBinaryReply reply, void* user_data);
    void SetCallback(const char* channel, FlutterDesktopMessageCallback callback, void* user_data);
    void SendResponse(const FlutterDesktopMessageResponseHandle* handle, const std::uint8_t* data,
                      std::size_t size);

    // One line of the inbox: delivered to the channel's handler, or answered empty.
    void DeliverInboxLine(std::string_view line);

    // Writes an outbox line for each call the host has not answered (yet).
    void ReportUnansweredCalls();

private:
    struct Handler {
        FlutterDesktopMessageCallback callback = nullptr;
        void* user_data = nullptr;
    };
    struct AwaitedCall {
        std::string channel;
        std::string method;
    };

    FlutterDesktopEngine& engine_;
    std::map<std::string, Handler, std::less<>> handlers_;
    // Handles are numbers, never addresses, so a handle answered twice cannot match a newer one.
    std::map<std::uintptr_t, AwaitedCall> awaiting_response_;
    std::uintptr_t next_handle_ = 1;
};
