// The host window with the Flutter view as its content, the native plugins and the network
// channel.
#pragma once

#include <windows.h>

#include <memory>

#include "flutter/dart_project.h"
#include "flutter/flutter_view_controller.h"
#include "win32/network_channel.h"
#include "win32/win32_window.h"

class FlutterWindow : public Win32Window {
public:
    explicit FlutterWindow(const flutter::DartProject& project);
    ~FlutterWindow() override;

protected:
    LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnNativeWindowCreated() override;
    void OnNativeWindowDestroyed() override;

private:
    flutter::DartProject project_;
    std::unique_ptr<flutter::FlutterViewController> view_controller_;
    // Bound to the controller's messenger, so it always goes before the controller.
    std::unique_ptr<NetworkChannel> network_channel_;
};
