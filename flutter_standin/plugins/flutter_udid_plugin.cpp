/*
 * Registration claims the flutter_udid channel, so calls on it receive an empty response.
 */
#include <flutter_udid/flutter_udid_plugin_c_api.h>

#include "unimplemented_channel.h"

void FlutterUdidPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "flutter_udid");
}
