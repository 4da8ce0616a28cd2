/*
 * Registers window classes under the module that contains this code, so a lookup and a
 * registration use the same instance handle.
 */
#include "win32/window_class.h"

namespace flutter_standin {

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    // Looking up by an address inside this code finds its own library, not the executable; the
    // reference count stays untouched, so nothing needs releasing.
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

bool EnsureWindowClass(const wchar_t* class_name, WNDPROC procedure, UINT styles) {
    WNDCLASSW existing{};
    if (GetClassInfoW(ThisModule(), class_name, &existing)) {
        return true;
    }
    WNDCLASSW window_class{};
    window_class.style = styles;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ThisModule();
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = class_name;
    return RegisterClassW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace flutter_standin
