#pragma once

#include <memory>
#include <optional>

#include "flutter/dart_project.h"
#include "flutter/flutter_engine.h"
#include "flutter/flutter_view.h"
#include "flutter_windows.h"

namespace flutter {

// An engine for the project together with its view of the given client size; owns both.
class FlutterViewController {
public:
    FlutterViewController(int width, int height, const DartProject& project);
    // Destroys the view and the engine.
    ~FlutterViewController();

    FlutterViewController(const FlutterViewController&) = delete;
    FlutterViewController& operator=(const FlutterViewController&) = delete;

    // The view is null when creation failed; the engine object is there even then.
    FlutterEngine* engine() const { return engine_.get(); }
    FlutterView* view() const { return view_.get(); }

    void ForceRedraw();

    // Offers a message of the top-level window to the engine and its plugins; their result when
    // they handled it.
    std::optional<LRESULT> HandleTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam,
                                                    LPARAM lparam);

private:
    std::unique_ptr<FlutterEngine> engine_;
    std::unique_ptr<FlutterView> view_;
    FlutterDesktopViewControllerRef controller_ = nullptr;
};

}  // namespace flutter
