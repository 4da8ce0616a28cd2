/*
 * Declares the URL launcher's registration function, which has an unmangled C name and needs only
 * the registrar as its input.
 */
#ifndef FLUTTER_PLUGIN_URL_LAUNCHER_WINDOWS_URL_LAUNCHER_WINDOWS_H_
#define FLUTTER_PLUGIN_URL_LAUNCHER_WINDOWS_URL_LAUNCHER_WINDOWS_H_

#include <flutter_plugin_export.h>
#include <flutter_plugin_registrar.h>

#if defined(__cplusplus)
extern "C" {
#endif

FLUTTER_PLUGIN_EXPORT void UrlLauncherWindowsRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}
#endif

#endif
