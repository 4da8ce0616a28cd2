/*
 * Ties a Win32Window object to a native window and answers that window's messages.
 * CreateNativeWindow hands `this` to CreateWindowExW; WindowProcedure stores it in the window's
 * user data at WM_NCCREATE and from then on passes messages to the virtual HandleWindowMessage.
 * Teardown goes through DestroyNativeWindow, whether it starts with a call or with WM_DESTROY. All
 * objects share one window class, registered before the first creation and given up when the last
 * object goes.
 */
#include "win32/win32_window.h"

#include <memory>
#include <type_traits>

#include "flutter_windows.h"
#include "win32/host_constants.h"
#include "win32/host_messages.h"

static_assert(kLogicalDpi == USER_DEFAULT_SCREEN_DPI);

namespace {

constexpr UINT kIconResourceId = 101;
// Without WS_THICKFRAME and WS_MAXIMIZEBOX the user cannot resize the window, and without
// WS_VISIBLE it stays hidden until it is shown.
constexpr DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Counts Win32Window objects, not native windows, so an object whose window is closed still keeps
// the class registered.
int live_window_count = 0;

// Registers the window class on first use and unregisters it when the last window goes.
class WindowClassRegistrar {
public:
    static WindowClassRegistrar& Instance() {
        static WindowClassRegistrar registrar;
        return registrar;
    }

    void EnsureRegistered() {
        if (class_registered_) {
            return;
        }
        WNDCLASSW window_class{};
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = Win32Window::WindowProcedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kIconResourceId));
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = kWindowClassName;
        RegisterClassW(&window_class);
        class_registered_ = true;
    }

    void Unregister() {
        UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
        class_registered_ = false;
    }

private:
    bool class_registered_ = false;
};

struct LibraryFreer {
    void operator()(HMODULE library) const { FreeLibrary(library); }
};

// Lets the caption and borders follow the monitor's DPI on systems whose user32 offers it.
void EnableNonClientScaling(HWND window) {
    // The function is looked up at run time because a static import would stop the program from
    // loading where user32 lacks it. The deleter gives back the reference LoadLibraryA took.
    std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFreer> user32(
        LoadLibraryA("User32.dll"));
    if (!user32) {
        return;
    }
    using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
    auto enable = reinterpret_cast<EnableNonClientDpiScalingFunction>(
        reinterpret_cast<void*>(GetProcAddress(user32.get(), "EnableNonClientDpiScaling")));
    if (enable != nullptr) {
        enable(window);
    }
}

}  // namespace

Win32Window::Win32Window() { ++live_window_count; }

Win32Window::~Win32Window() {
    // Lowered first, so that the call below sees zero for the last object and unregisters the
    // class. During this destructor virtual calls no longer reach a derived class, so its
    // OnNativeWindowDestroyed override does not run from here.
    --live_window_count;
    DestroyNativeWindow();
}

bool Win32Window::CreateNativeWindow(const std::wstring& title, LogicalPoint origin,
                                     LogicalSize size) {
    // Drops a window left from an earlier call. OnNativeWindowDestroyed therefore also runs before
    // the first creation, and an override must cope with having nothing to release.
    DestroyNativeWindow();
    WindowClassRegistrar::Instance().EnsureRegistered();

    const POINT origin_point{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
    // The unscaled origin picks the monitor, because the DPI needed for scaling is known only once
    // the monitor is.
    HMONITOR monitor = MonitorFromPoint(origin_point, MONITOR_DEFAULTTONEAREST);
    const PixelPlacement placement =
        ScaleToDpi(origin, size, FlutterDesktopGetDpiForMonitor(monitor));

    // WM_NCCREATE arrives during this call and sets window_handle_, so the handle is already in
    // place when OnNativeWindowCreated uses it.
    HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), kWindowStyle, placement.x,
                                  placement.y, placement.width, placement.height, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), this);
    if (window == nullptr) {
        return false;
    }
    ApplySystemTheme(window);
    return OnNativeWindowCreated();
}

bool Win32Window::ShowNormal() { return ShowWindow(window_handle_, SW_SHOWNORMAL) != FALSE; }

void Win32Window::DestroyNativeWindow() {
    OnNativeWindowDestroyed();
    if (window_handle_ != nullptr) {
        // Sends WM_DESTROY before it returns, and that handler calls this method again. The nested
        // call finds a null handle and does not destroy the window twice.
        DestroyWindow(window_handle_);
        window_handle_ = nullptr;
    }
    if (live_window_count == 0) {
        WindowClassRegistrar::Instance().Unregister();
    }
}

void Win32Window::BringToFront() {
    if (window_handle_ == nullptr) {
        return;
    }
    // A window hidden as a tool window would otherwise come back without a taskbar button.
    LONG_PTR extended_style = GetWindowLongPtrW(window_handle_, GWL_EXSTYLE);
    extended_style = (extended_style & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW)) | WS_EX_APPWINDOW;
    SetWindowLongPtrW(window_handle_, GWL_EXSTYLE, extended_style);

    // SW_SHOW would leave a minimised window minimised, so both the minimised and the hidden state
    // go through SW_RESTORE.
    const bool needs_restore = IsIconic(window_handle_) || !IsWindowVisible(window_handle_);
    ShowWindow(window_handle_, needs_restore ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(window_handle_);
    if (content_handle_ != nullptr) {
        SetFocus(content_handle_);
    }
}

void Win32Window::AttachContent(HWND content) {
    // Must be set before MoveContentToClientArea, which does nothing without a content handle.
    content_handle_ = content;
    SetParent(content, window_handle_);
    MoveContentToClientArea();
    SetFocus(content);
}

HWND Win32Window::NativeHandle() const { return window_handle_; }

void Win32Window::SetQuitWhenClosed(bool quit_when_closed) { quit_when_closed_ = quit_when_closed; }

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // At WM_NCCREATE lparam points to the creation data, whose lpCreateParams is the last
        // argument given to CreateWindowExW.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        EnableNonClientScaling(window);
        self->window_handle_ = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // User data is null until WM_NCCREATE, so earlier messages such as WM_GETMINMAXINFO get the
    // default handling below.
    if (Win32Window* self = FromWindow(window)) {
        return self->HandleWindowMessage(window, message, wparam, lparam);
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_DESTROY:
            // Windows is already destroying the window here; clearing the handle keeps
            // DestroyNativeWindow from calling DestroyWindow on it again.
            window_handle_ = nullptr;
            DestroyNativeWindow();
            if (quit_when_closed_) {
                PostQuitMessage(0);
            }
            return 0;
        case WM_DPICHANGED: {
            // Windows supplies a rectangle that suits the new DPI. When the size changes, the move
            // leads to WM_SIZE, which refits the content.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            MoveContentToClientArea();
            return 0;
        case WM_ACTIVATE:
            if (content_handle_ != nullptr) {
                SetFocus(content_handle_);
            }
            return 0;
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            ApplySystemTheme(window);
            return 0;
        case WM_HOST_ACTIVATE:
            BringToFront();
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

bool Win32Window::OnNativeWindowCreated() { return true; }

void Win32Window::OnNativeWindowDestroyed() {}

Win32Window* Win32Window::FromWindow(HWND window) {
    return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void Win32Window::MoveContentToClientArea() {
    RECT client{};
    GetClientRect(window_handle_, &client);
    // WM_SIZE can arrive before any content is attached.
    if (content_handle_ != nullptr) {
        MoveWindow(content_handle_, client.left, client.top, client.right - client.left,
                   client.bottom - client.top, TRUE);
    }
}
