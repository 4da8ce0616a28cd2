/*
 * Declares the window manager's registration function, callable from C and C++ and given the
 * registrar the plugin attaches to.
 */
#ifndef FLUTTER_PLUGIN_WINDOW_MANAGER_WINDOW_MANAGER_PLUGIN_H_
#define FLUTTER_PLUGIN_WINDOW_MANAGER_WINDOW_MANAGER_PLUGIN_H_

#include <flutter_plugin_export.h>
#include <flutter_plugin_registrar.h>

#if defined(__cplusplus)
extern "C" {
#endif

FLUTTER_PLUGIN_EXPORT void WindowManagerPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}
#endif

#endif
