/*
 * Hooks the screen retriever's channel up to the shared handler, which answers with no data.
 */
#include <screen_retriever_windows/screen_retriever_windows_plugin_c_api.h>

#include "unimplemented_channel.h"

void ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "screen_retriever_windows");
}
