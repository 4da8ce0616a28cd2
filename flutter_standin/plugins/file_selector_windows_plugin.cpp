#include "file_selector_windows_plugin.h"

#include "unimplemented_channel.h"

void FileSelectorWindowsRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "file_selector_windows");
}
