// The engine library's own window classes, registered once per process under this module.
#pragma once

#include <windows.h>

namespace flutter_standin {

HINSTANCE ThisModule();

// Registers the class on first use; true when it is (or already was) registered.
bool EnsureWindowClass(const wchar_t* class_name, WNDPROC procedure, UINT styles);

// The object given to CreateWindowExW, kept in GWLP_USERDATA from WM_NCCREATE on.
template <class Owner>
Owner* WindowOwner(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* owner = static_cast<Owner*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
        return owner;
    }
    return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace flutter_standin
