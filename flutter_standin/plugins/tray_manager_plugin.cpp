/*
 * Claims the tray_manager channel at registration, leaving replies to the shared handler.
 */
#include <tray_manager/tray_manager_plugin.h>

#include "unimplemented_channel.h"

void TrayManagerPluginRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "tray_manager");
}
