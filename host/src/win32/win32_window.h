// The host's top-level window: class registration, DPI-scaled creation, the system colour theme,
// one child window that fills the client area, and the private activation message.
#pragma once

#include <windows.h>

#include <string>

#include "window_geometry.h"

class Win32Window {
public:
    Win32Window();
    virtual ~Win32Window();

    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the native window, hidden, scaled to the DPI of the monitor under `origin`. True when
    // the window exists and OnNativeWindowCreated succeeded.
    bool CreateNativeWindow(const std::wstring& title, LogicalPoint origin, LogicalSize size);

    // Returns whether the window was visible before.
    bool ShowNormal();

    void DestroyNativeWindow();

    // Puts the window back on the taskbar, shows or restores it, and gives it the foreground.
    void BringToFront();

    // Makes `content` the child that fills the client area and gives it the focus.
    void AttachContent(HWND content);

    HWND NativeHandle() const;

    // When set, destroying the native window ends the thread's message loop.
    void SetQuitWhenClosed(bool quit_when_closed);

    // Dark or light title bar, from the user's app theme; a value that cannot be read changes
    // nothing. Defined in system_theme.cpp.
    static void ApplySystemTheme(HWND window);

    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);

protected:
    virtual LRESULT HandleWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    // Called once the native window exists; returning false fails the creation.
    virtual bool OnNativeWindowCreated();

    // Called when the native window is torn down, before it is destroyed.
    virtual void OnNativeWindowDestroyed();

private:
    static Win32Window* FromWindow(HWND window);
    void MoveContentToClientArea();

    bool quit_when_closed_ = false;
    HWND window_handle_ = nullptr;
    HWND content_handle_ = nullptr;
};
