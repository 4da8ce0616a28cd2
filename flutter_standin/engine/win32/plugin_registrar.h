// One registrar per plugin name; a plugin's first use of it shows in the outbox.
#pragma once

#include <string>

#include "flutter_plugin_registrar.h"

struct FlutterDesktopEngine;

struct FlutterDesktopPluginRegistrar {
public:
    FlutterDesktopPluginRegistrar(FlutterDesktopEngine& engine, std::string name)
        : engine_(engine), name_(std::move(name)) {}

    // Every entry point a plugin calls goes through here first.
    FlutterDesktopEngine& UsedByPlugin();

    const std::string& name() const { return name_; }
    void set_destruction_handler(FlutterDesktopOnPluginRegistrarDestroyed handler) {
        destruction_handler_ = handler;
    }
    void NotifyDestroyed();

private:
    FlutterDesktopEngine& engine_;
    std::string name_;
    FlutterDesktopOnPluginRegistrarDestroyed destruction_handler_ = nullptr;
    bool announced_ = false;
};
