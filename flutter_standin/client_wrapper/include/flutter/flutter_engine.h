#pragma once

#include <functional>
#include <memory>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter/dart_project.h"
#include "flutter/plugin_registry.h"
#include "flutter_windows.h"

namespace flutter {

class BinaryMessengerImpl;

// An engine started for a Dart project. Owns the engine until a view controller takes it over
// (RelinquishEngine); stays usable for registrars and messages afterwards.
class FlutterEngine : public PluginRegistry {
public:
    // Creation may fail (missing data files): then every call below does nothing or gives null.
    explicit FlutterEngine(const DartProject& project);
    ~FlutterEngine() override;

    FlutterEngine(const FlutterEngine&) = delete;
    FlutterEngine& operator=(const FlutterEngine&) = delete;

    FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

    // Null when the engine could not be created.
    BinaryMessenger* messenger();

    void ReloadSystemFonts();

    // Runs `callback` once, when the next frame has been shown.
    void SetNextFrameCallback(std::function<void()> callback);

private:
    friend class FlutterViewController;

    // Hands the engine to a new owner, who must destroy it; null when creation failed.
    FlutterDesktopEngineRef RelinquishEngine();

    static void OnNextFrame(void* user_data);

    FlutterDesktopEngineRef engine_ = nullptr;
    bool owns_engine_ = false;
    std::unique_ptr<BinaryMessengerImpl> messenger_;
    std::function<void()> next_frame_callback_;
};

}  // namespace flutter
