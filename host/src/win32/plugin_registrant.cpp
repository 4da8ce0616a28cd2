/*
 * Connects the native half of the interface's Flutter plugins to one plugin registry, in a single
 * pass with no state kept between calls.
 */
#include "win32/plugin_registrant.h"

#include <file_selector_windows/file_selector_windows.h>
#include <flutter_udid/flutter_udid_plugin_c_api.h>
#include <screen_retriever_windows/screen_retriever_windows_plugin_c_api.h>
#include <tray_manager/tray_manager_plugin.h>
#include <url_launcher_windows/url_launcher_windows.h>
#include <window_manager/window_manager_plugin.h>

// The pointer is dereferenced at once, so it must not be null. The string passed for each plugin
// identifies its registrar and must be unique within the application.
void RegisterHostPlugins(flutter::PluginRegistry* registry) {
    FileSelectorWindowsRegisterWithRegistrar(
        registry->GetRegistrarForPlugin("FileSelectorWindows"));
    FlutterUdidPluginCApiRegisterWithRegistrar(
        registry->GetRegistrarForPlugin("FlutterUdidPluginCApi"));
    ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(
        registry->GetRegistrarForPlugin("ScreenRetrieverWindowsPluginCApi"));
    TrayManagerPluginRegisterWithRegistrar(registry->GetRegistrarForPlugin("TrayManagerPlugin"));
    UrlLauncherWindowsRegisterWithRegistrar(registry->GetRegistrarForPlugin("UrlLauncherWindows"));
    WindowManagerPluginRegisterWithRegistrar(
        registry->GetRegistrarForPlugin("WindowManagerPlugin"));
}
