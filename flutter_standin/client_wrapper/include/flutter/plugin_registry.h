#pragma once

#include <string>

#include "flutter_plugin_registrar.h"

namespace flutter {

// Hands out the registrar through which a plugin of the given name reaches the engine.
class PluginRegistry {
public:
    PluginRegistry() = default;
    virtual ~PluginRegistry() = default;

    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;

    virtual FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(
        const std::string& plugin_name) = 0;
};

}  // namespace flutter
