/*
 * Declares the file selector's registration function with C linkage, so its exported name is the
 * same for C and C++ callers.
 */
#ifndef FLUTTER_PLUGIN_FILE_SELECTOR_WINDOWS_FILE_SELECTOR_WINDOWS_H_
#define FLUTTER_PLUGIN_FILE_SELECTOR_WINDOWS_FILE_SELECTOR_WINDOWS_H_

#include <flutter_plugin_export.h>
#include <flutter_plugin_registrar.h>

#if defined(__cplusplus)
extern "C" {
#endif

FLUTTER_PLUGIN_EXPORT void FileSelectorWindowsRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}
#endif

#endif
