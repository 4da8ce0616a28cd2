/*
 * Claims the window_manager channel, whose calls then all get empty responses.
 */
#include <window_manager/window_manager_plugin.h>

#include "unimplemented_channel.h"

void WindowManagerPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "window_manager");
}
