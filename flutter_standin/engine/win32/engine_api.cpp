// The exported engine and view-controller functions.
#include <memory>

#include "flutter_windows.h"
#include "outbox_events.h"
#include "win32/engine.h"
#include "win32/view.h"
#include "win32/view_controller.h"

// These exported C functions check the host's raw pointers and forward to the engine, view and
// view controller objects behind them. Ownership crosses this boundary as plain pointers: a
// created engine belongs to the caller until it is destroyed here or handed to a view controller,
// which then holds both engine and view. Getters return borrowed pointers, or null when given
// null. Creating a controller links the view to the engine before asking for the first frame.
FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* engine_properties) {
    if (engine_properties == nullptr) {
        return nullptr;
    }
    return FlutterDesktopEngine::Create(*engine_properties).release();
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
    // Deleting null does nothing, so a null engine also reports success.
    delete engine;
    return true;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
    return engine != nullptr ? engine->messenger() : nullptr;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
    if (engine == nullptr || plugin_name == nullptr) {
        return nullptr;
    }
    return engine->Registrar(plugin_name);
}

void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine, VoidCallback callback,
                                              void* user_data) {
    if (engine != nullptr) {
        engine->SetNextFrameCallback(callback, user_data);
    }
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
    if (engine != nullptr) {
        engine->WriteOutbox(flutter_standin::ReloadSystemFontsLine());
    }
}

FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int width, int height,
                                                                   FlutterDesktopEngineRef engine) {
    if (engine == nullptr || engine->view() != nullptr) {
        // An engine that already has a view belongs to that view's controller.
        return nullptr;
    }
    auto controller = std::make_unique<FlutterDesktopViewController>();
    // From here the controller owns the engine. If the view cannot be made, the early return
    // destroys the controller and the engine with it, so the host must not use or destroy that
    // engine afterwards. The refusal above is different: it leaves the engine untouched.
    controller->engine.reset(engine);
    controller->view = FlutterDesktopView::Create(*engine, width, height);
    if (!controller->view) {
        return nullptr;
    }
    // The engine keeps only a borrowed pointer. It being non-null is what makes a second
    // controller for the same engine fail the check at the top.
    engine->set_view(controller->view.get());
    // The engine runs once it has a view, and its first frame follows.
    engine->ScheduleFrame();
    return controller.release();
}

void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
    delete controller;
}

FlutterDesktopEngineRef FlutterDesktopViewControllerGetEngine(
    FlutterDesktopViewControllerRef controller) {
    return controller != nullptr ? controller->engine.get() : nullptr;
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
    return controller != nullptr ? controller->view.get() : nullptr;
}

void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller) {
    if (controller != nullptr && controller->view) {
        controller->view->Invalidate();
        controller->engine->ScheduleFrame();
    }
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result) {
    // With no engine to ask, false is returned and the result is left unwritten.
    if (controller == nullptr || !controller->engine) {
        return false;
    }
    return controller->engine->HandleTopLevelWindowProc(hwnd, message, wparam, lparam, result);
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
    return view != nullptr ? view->window() : nullptr;
}
