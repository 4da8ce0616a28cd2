/*
 * Owns a desktop engine through the C API and offers its messenger, plugin registrars, font reload
 * and next-frame callback. If creation fails, engine_ is null and the methods that need an engine
 * do nothing or return null. RelinquishEngine passes the duty to destroy the engine to the caller,
 * yet keeps the pointer, so the other methods go on using it.
 */
#include "flutter/flutter_engine.h"

#include <utility>
#include <vector>

#include "flutter/binary_messenger_impl.h"

namespace flutter {

FlutterEngine::FlutterEngine(const DartProject& project) {
    // Holds only borrowed string pointers, and properties in turn points into this array, so it
    // must stay alive and unchanged until the create call returns.
    std::vector<const char*> argv;
    for (const std::string& argument : project.dart_entrypoint_arguments()) {
        argv.push_back(argument.c_str());
    }
    FlutterDesktopEngineProperties properties = {};
    properties.assets_path = project.assets_path().c_str();
    properties.icu_data_path = project.icu_data_path().c_str();
    properties.aot_library_path = project.aot_library_path().c_str();
    properties.dart_entrypoint = project.dart_entrypoint().c_str();
    properties.dart_entrypoint_argc = static_cast<int>(argv.size());
    properties.dart_entrypoint_argv = argv.empty() ? nullptr : argv.data();
    // The project has no setter for the other settings: they stay at their defaults.
    properties.gpu_preference = static_cast<FlutterDesktopGpuPreference>(project.gpu_preference());
    properties.ui_thread_policy =
        static_cast<FlutterDesktopUIThreadPolicy>(project.ui_thread_policy());
    properties.impeller_switch =
        static_cast<FlutterDesktopImpellerSwitch>(project.impeller_switch());

    engine_ = FlutterDesktopEngineCreate(&properties);
    if (engine_ == nullptr) {
        return;
    }
    owns_engine_ = true;
    // Made only once there is an engine; after a failed creation messenger() returns null.
    messenger_ = std::make_unique<BinaryMessengerImpl>(FlutterDesktopEngineGetMessenger(engine_));
}

FlutterEngine::~FlutterEngine() {
    // After RelinquishEngine the new owner destroys the engine; doing it here too would destroy it
    // twice.
    if (owns_engine_) {
        FlutterDesktopEngineDestroy(engine_);
    }
}

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(
    const std::string& plugin_name) {
    if (engine_ == nullptr) {
        return nullptr;
    }
    return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

BinaryMessenger* FlutterEngine::messenger() { return messenger_.get(); }

void FlutterEngine::ReloadSystemFonts() {
    if (engine_ != nullptr) {
        FlutterDesktopEngineReloadSystemFonts(engine_);
    }
}

void FlutterEngine::SetNextFrameCallback(std::function<void()> callback) {
    if (engine_ == nullptr) {
        return;
    }
    // Stored before registering, so OnNextFrame finds it however soon it runs. A callback still
    // waiting is replaced and will not run.
    next_frame_callback_ = std::move(callback);
    FlutterDesktopEngineSetNextFrameCallback(engine_, OnNextFrame, this);
}

void FlutterEngine::OnNextFrame(void* user_data) {
    auto* self = static_cast<FlutterEngine*>(user_data);
    // Taken out first: the callback may set the next one.
    const std::function<void()> callback = std::exchange(self->next_frame_callback_, nullptr);
    if (!callback) {
        return;
    }
    try {
        callback();
    } catch (...) {
        // Nothing may unwind into the engine.
    }
}

FlutterDesktopEngineRef FlutterEngine::RelinquishEngine() {
    owns_engine_ = false;
    return engine_;
}

}  // namespace flutter
