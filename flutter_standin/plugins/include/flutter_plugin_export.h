// Export/import marker of the plugin libraries' registration functions.
#ifndef FLUTTER_PLUGIN_EXPORT_H_
#define FLUTTER_PLUGIN_EXPORT_H_

#if defined(FLUTTER_PLUGIN_IMPL)
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __declspec(dllimport)
#endif

#endif
