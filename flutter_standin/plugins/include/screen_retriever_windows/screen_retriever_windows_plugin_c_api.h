/*
 * Declares the screen retriever's registration entry point, which takes the registrar whose
 * messenger carries the plugin's channel, with C linkage for C++ callers.
 */
#ifndef FLUTTER_PLUGIN_SCREEN_RETRIEVER_WINDOWS_SCREEN_RETRIEVER_WINDOWS_PLUGIN_C_API_H_
#define FLUTTER_PLUGIN_SCREEN_RETRIEVER_WINDOWS_SCREEN_RETRIEVER_WINDOWS_PLUGIN_C_API_H_

#include <flutter_plugin_export.h>
#include <flutter_plugin_registrar.h>

#if defined(__cplusplus)
extern "C" {
#endif

FLUTTER_PLUGIN_EXPORT void ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}
#endif

#endif
