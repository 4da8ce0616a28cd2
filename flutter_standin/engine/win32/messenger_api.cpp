// The exported messenger and plugin-registrar functions.
#include "flutter_messenger.h"
#include "flutter_plugin_registrar.h"
#include "flutter_windows.h"
#include "win32/engine.h"

// These exported functions let the host and its plugins reach the messenger and the registrars
// through plain pointers. Messenger calls go straight to the messenger object. Registrar calls
// first pass through UsedByPlugin, which writes the plugin's outbox line on first use and returns
// the engine that does the work. Null messengers and registrars are turned away before either
// step, with false, null or no effect.
bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* message, size_t message_size) {
    return messenger != nullptr &&
           messenger->Send(channel, message, message_size, nullptr, nullptr);
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger, const char* channel,
                                          const uint8_t* message, size_t message_size,
                                          FlutterDesktopBinaryReply reply, void* user_data) {
    return messenger != nullptr &&
           messenger->Send(channel, message, message_size, reply, user_data);
}

void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
    if (messenger != nullptr) {
        messenger->SendResponse(handle, data, data_length);
    }
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
    if (messenger != nullptr) {
        messenger->SetCallback(channel, callback, user_data);
    }
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
    return registrar != nullptr ? registrar->UsedByPlugin().messenger() : nullptr;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar) {
    // Null until a view controller has given the engine a view, so a plugin registered earlier
    // must be ready for that.
    return registrar != nullptr ? registrar->UsedByPlugin().view() : nullptr;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback) {
    if (registrar != nullptr) {
        // Called only for its announcement, as the handler is stored in the registrar and the
        // engine is not needed. Without it, a plugin whose sole call is this one would not show in
        // the outbox.
        registrar->UsedByPlugin();
        registrar->set_destruction_handler(callback);
    }
}

void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data) {
    if (registrar != nullptr) {
        // The registrar is passed along with the delegate so that the engine can store which
        // plugin each entry belongs to.
        registrar->UsedByPlugin().AddTopLevelDelegate(registrar, delegate, user_data);
    }
}

void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate) {
    if (registrar != nullptr) {
        // Removal names the registrar and delegate but no user data, so user data cannot tell two
        // registrations apart here. This too counts as use, and announces a plugin that had made
        // no earlier call.
        registrar->UsedByPlugin().RemoveTopLevelDelegate(registrar, delegate);
    }
}
