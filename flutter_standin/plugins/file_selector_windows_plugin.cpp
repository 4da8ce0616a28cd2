/*
 * Registers the file selector plugin by claiming its channel, where calls get empty responses.
 */
#include <file_selector_windows/file_selector_windows.h>

#include "unimplemented_channel.h"

void FileSelectorWindowsRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "file_selector_windows");
}
