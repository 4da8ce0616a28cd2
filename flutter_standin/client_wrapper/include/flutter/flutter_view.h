#pragma once

#include "flutter_windows.h"

namespace flutter {

// The engine's view: a child window that the host places in its own window.
class FlutterView {
public:
    explicit FlutterView(FlutterDesktopViewRef view) : view_(view) {}
    virtual ~FlutterView() = default;

    FlutterView(const FlutterView&) = delete;
    FlutterView& operator=(const FlutterView&) = delete;

    HWND GetNativeWindow() { return FlutterDesktopViewGetHWND(view_); }

private:
    FlutterDesktopViewRef view_;
};

}  // namespace flutter
