#include "win32/plugin_registrant.h"

#include "file_selector_windows_plugin.h"
#include "flutter_udid_plugin.h"
#include "screen_retriever_windows_plugin.h"
#include "tray_manager_plugin.h"
#include "url_launcher_windows_plugin.h"
#include "window_manager_plugin.h"

void RegisterHostPlugins(flutter::PluginRegistry* registry) {
    FileSelectorWindowsRegisterWithRegistrar(registry->GetRegistrarForPlugin("FileSelectorWindows"));
    FlutterUdidPluginCApiRegisterWithRegistrar(
        registry->GetRegistrarForPlugin("FlutterUdidPluginCApi"));
    ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(
        registry->GetRegistrarForPlugin("ScreenRetrieverWindowsPluginCApi"));
    TrayManagerPluginRegisterWithRegistrar(registry->GetRegistrarForPlugin("TrayManagerPlugin"));
    UrlLauncherWindowsRegisterWithRegistrar(registry->GetRegistrarForPlugin("UrlLauncherWindows"));
    WindowManagerPluginRegisterWithRegistrar(registry->GetRegistrarForPlugin("WindowManagerPlugin"));
}
