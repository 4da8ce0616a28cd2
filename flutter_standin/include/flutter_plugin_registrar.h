// What a plugin receives at registration, on any platform: the messenger. Windows adds the view
// in flutter_windows.h.
#ifndef FLUTTER_STANDIN_FLUTTER_PLUGIN_REGISTRAR_H_
#define FLUTTER_STANDIN_FLUTTER_PLUGIN_REGISTRAR_H_

#include "flutter_export.h"
#include "flutter_messenger.h"

#if defined(__cplusplus)
extern "C" {
#endif

typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;

typedef void (*FlutterDesktopOnPluginRegistrarDestroyed)(FlutterDesktopPluginRegistrarRef);

FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopPluginRegistrarGetMessenger(FlutterDesktopPluginRegistrarRef registrar);

// Called when the engine that owns the registrar goes away.
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback);

#if defined(__cplusplus)
}
#endif

#endif
