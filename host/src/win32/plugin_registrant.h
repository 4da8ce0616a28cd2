// Registration of the native plugins that the user interface uses.
#pragma once

#include "flutter/plugin_registry.h"

// Registers the six plugins with `registry`, each with the registrar of its own name.
void RegisterHostPlugins(flutter::PluginRegistry* registry);
