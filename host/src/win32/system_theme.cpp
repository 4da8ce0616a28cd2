// Kept apart from the rest of Win32Window, which needs the engine library, so that the theme
// decision can be tested without it.
#include "win32/system_theme.h"

#include "win32/win32_window.h"

namespace {

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kLightThemeValue[] = L"AppsUseLightTheme";
// Fixed by Windows; older SDK headers lack the name.
constexpr DWORD kUseImmersiveDarkMode = 20;

}  // namespace

SystemThemeCalls& ThemeCalls() {
    static SystemThemeCalls calls{.reg_get_value = &::RegGetValueW,
                                  .dwm_set_window_attribute = &::DwmSetWindowAttribute};
    return calls;
}

void Win32Window::ApplySystemTheme(HWND window) {
    const SystemThemeCalls& calls = ThemeCalls();
    DWORD apps_use_light_theme = 0;
    DWORD value_size = sizeof(apps_use_light_theme);
    const LSTATUS status =
        calls.reg_get_value(HKEY_CURRENT_USER, kPersonalizeKey, kLightThemeValue, RRF_RT_REG_DWORD,
                            nullptr, &apps_use_light_theme, &value_size);
    if (status != ERROR_SUCCESS) {
        return;
    }
    const BOOL dark = apps_use_light_theme == 0 ? TRUE : FALSE;
    calls.dwm_set_window_attribute(window, kUseImmersiveDarkMode, &dark, sizeof(dark));
}
