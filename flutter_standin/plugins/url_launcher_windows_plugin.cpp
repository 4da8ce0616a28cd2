/*
 * Binds the URL launcher's channel to the shared handler that sends empty responses.
 */
#include <url_launcher_windows/url_launcher_windows.h>

#include "unimplemented_channel.h"

void UrlLauncherWindowsRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "url_launcher_windows");
}
