#include "url_launcher_windows_plugin.h"

#include "unimplemented_channel.h"

void UrlLauncherWindowsRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "url_launcher_windows");
}
