#include "screen_retriever_windows_plugin.h"

#include "unimplemented_channel.h"

void ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
    flutter_standin_plugins::ClaimChannel(registrar, "screen_retriever_windows");
}
