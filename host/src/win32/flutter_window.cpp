#include "win32/flutter_window.h"

#include "win32/host_messages.h"
#include "win32/plugin_registrant.h"

FlutterWindow::FlutterWindow(const flutter::DartProject& project) : project_(project) {}

FlutterWindow::~FlutterWindow() {
    network_channel_.reset();
    view_controller_.reset();
}

bool FlutterWindow::OnNativeWindowCreated() {
    if (!Win32Window::OnNativeWindowCreated()) {
        return false;
    }
    RECT client{};
    GetClientRect(NativeHandle(), &client);
    // A channel bound to an earlier controller's messenger must not outlive that controller.
    network_channel_.reset();
    view_controller_ = std::make_unique<flutter::FlutterViewController>(
        client.right - client.left, client.bottom - client.top, project_);
    if (view_controller_->engine() == nullptr || view_controller_->view() == nullptr) {
        return false;
    }
    RegisterHostPlugins(view_controller_->engine());
    AttachContent(view_controller_->view()->GetNativeWindow());
    // The window is shown at once, and again when the first frame is there to fill it.
    view_controller_->engine()->SetNextFrameCallback([this]() { ShowNormal(); });
    view_controller_->ForceRedraw();
    network_channel_ =
        std::make_unique<NetworkChannel>(view_controller_->engine()->messenger(), NativeHandle());
    return true;
}

void FlutterWindow::OnNativeWindowDestroyed() {
    network_channel_.reset();
    view_controller_.reset();
    Win32Window::OnNativeWindowDestroyed();
}

LRESULT FlutterWindow::HandleWindowMessage(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
    // The host's private messages are handled here and never offered to Flutter or the plugins.
    if (message == WM_HOST_NETWORK_CHANGED) {
        if (network_channel_) {
            try {
                network_channel_->SendSnapshot();
            } catch (...) {
                // A failed snapshot is dropped; the next change or "refresh" sends a new one.
            }
        }
        return 0;
    }
    if (message == WM_HOST_ACTIVATE) {
        BringToFront();
        if (view_controller_) {
            view_controller_->ForceRedraw();
        }
        return 0;
    }
    if (view_controller_) {
        std::optional<LRESULT> result =
            view_controller_->HandleTopLevelWindowProc(window, message, wparam, lparam);
        if (result) {
            return *result;
        }
    }
    if (message == WM_FONTCHANGE && view_controller_) {
        view_controller_->engine()->ReloadSystemFonts();
    }
    return Win32Window::HandleWindowMessage(window, message, wparam, lparam);
}
