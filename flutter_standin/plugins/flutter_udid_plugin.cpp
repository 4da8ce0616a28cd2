#include "flutter_udid_plugin.h"

#include "unimplemented_channel.h"

void FlutterUdidPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "flutter_udid");
}
