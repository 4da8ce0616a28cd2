/*
 * Announces a plugin in the outbox once, on its registrar's first use, and runs its destruction
 * handler when told to.
 */
#include "win32/plugin_registrar.h"

#include "outbox_events.h"
#include "win32/engine.h"

FlutterDesktopEngine& FlutterDesktopPluginRegistrar::UsedByPlugin() {
    if (!announced_) {
        announced_ = true;
        engine_.WriteOutbox(flutter_standin::PluginLine(name_));
    }
    return engine_;
}

void FlutterDesktopPluginRegistrar::NotifyDestroyed() {
    if (destruction_handler_ != nullptr) {
        // The handler receives this registrar, so it must be called while the registrar still
        // exists.
        destruction_handler_(this);
    }
}
