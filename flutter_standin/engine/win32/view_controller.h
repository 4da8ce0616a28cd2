// A view and the engine it owns; the host holds it by the controller reference.
#pragma once

#include <memory>

#include "win32/engine.h"
#include "win32/view.h"

struct FlutterDesktopViewController {
    // The view goes first, so nothing paints for an engine that is going away.
    ~FlutterDesktopViewController() {
        if (engine) {
            engine->set_view(nullptr);
        }
        view.reset();
        engine.reset();
    }

    std::unique_ptr<FlutterDesktopEngine> engine;
    std::unique_ptr<FlutterDesktopView> view;
};
