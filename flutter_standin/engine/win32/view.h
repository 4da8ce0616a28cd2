// The view: a child window of the library's own class that paints a placeholder of the UI.
#pragma once

#include <windows.h>

#include <memory>

struct FlutterDesktopEngine;

struct FlutterDesktopView {
public:
    // The window starts as a hidden child of the engine's window until the host adopts it.
    static std::unique_ptr<FlutterDesktopView> Create(FlutterDesktopEngine& engine, int width,
                                                      int height);
    ~FlutterDesktopView();
    FlutterDesktopView(const FlutterDesktopView&) = delete;
    FlutterDesktopView& operator=(const FlutterDesktopView&) = delete;

    HWND window() const { return window_; }
    // The placeholder is painted anew when the window is next painted; frames do not wait for it.
    void Invalidate();

private:
    explicit FlutterDesktopView(FlutterDesktopEngine& engine) : engine_(engine) {}
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);
    void Paint();

    FlutterDesktopEngine& engine_;
    HWND window_ = nullptr;
};
