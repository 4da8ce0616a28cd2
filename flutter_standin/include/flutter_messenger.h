// Binary messages between the host and the Dart side, by channel name. No Win32 types here, so the
// client wrapper's channel code builds and tests on any platform.
#ifndef FLUTTER_STANDIN_FLUTTER_MESSENGER_H_
#define FLUTTER_STANDIN_FLUTTER_MESSENGER_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;

// Identifies a message from the Dart side that awaits exactly one response.
typedef struct _FlutterPlatformMessageResponseHandle FlutterDesktopMessageResponseHandle;

// Receives the Dart side's reply to a message sent with a reply handler; a reply of size 0 means
// the Dart side had no handler (or its handler did not answer).
typedef void (*FlutterDesktopBinaryReply)(const uint8_t* data, size_t data_size, void* user_data);

typedef struct {
  // sizeof(FlutterDesktopMessage), so the record can grow.
  size_t struct_size;
  const char* channel;
  const uint8_t* message;
  size_t message_size;
  // Pass to FlutterDesktopMessengerSendResponse exactly once.
  const FlutterDesktopMessageResponseHandle* response_handle;
} FlutterDesktopMessage;

typedef void (*FlutterDesktopMessageCallback)(FlutterDesktopMessengerRef messenger,
                                              const FlutterDesktopMessage* message,
                                              void* user_data);

// Sends a message with no reply expected.
FLUTTER_EXPORT bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                                const char* channel, const uint8_t* message,
                                                size_t message_size);

// Sends a message whose reply goes to `reply` (on the platform thread).
FLUTTER_EXPORT bool FlutterDesktopMessengerSendWithReply(
    FlutterDesktopMessengerRef messenger, const char* channel, const uint8_t* message,
    size_t message_size, FlutterDesktopBinaryReply reply, void* user_data);

// Answers a message from the Dart side. `data` may be null with size 0 (no handler / no answer).
FLUTTER_EXPORT void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger, const FlutterDesktopMessageResponseHandle* handle,
    const uint8_t* data, size_t data_length);

// Installs (or, with a null callback, removes) the handler of messages arriving on `channel`.
// Messages for a channel without a handler are answered with an empty response.
FLUTTER_EXPORT void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                                       const char* channel,
                                                       FlutterDesktopMessageCallback callback,
                                                       void* user_data);

#if defined(__cplusplus)
}
#endif

#endif
