// The system calls behind the title bar's colour theme (Win32Window::ApplySystemTheme). Tests
// replace them; Wine's DWM is a stub.
#pragma once

#include <windows.h>

#include <dwmapi.h>

struct SystemThemeCalls {
    decltype(&::RegGetValueW) reg_get_value;
    decltype(&::DwmSetWindowAttribute) dwm_set_window_attribute;
};

// The table in use, initially the real functions.
SystemThemeCalls& ThemeCalls();
