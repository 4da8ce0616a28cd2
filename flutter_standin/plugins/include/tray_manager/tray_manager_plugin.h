/*
 * Declares the tray manager's registration function, exported when the plugin itself is built and
 * imported by code that uses it.
 */
#ifndef FLUTTER_PLUGIN_TRAY_MANAGER_TRAY_MANAGER_PLUGIN_H_
#define FLUTTER_PLUGIN_TRAY_MANAGER_TRAY_MANAGER_PLUGIN_H_

#include <flutter_plugin_export.h>
#include <flutter_plugin_registrar.h>

#if defined(__cplusplus)
extern "C" {
#endif

FLUTTER_PLUGIN_EXPORT void TrayManagerPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}
#endif

#endif
