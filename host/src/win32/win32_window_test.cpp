/*
 * Exercises Win32Window with real native windows, while the theme calls go to fakes that count
 * reads and note the window. Most tests get a hidden window with a plain child from
 * CreateHostWindow, then call a method or send a message and inspect the resulting window state.
 * Messages and WM_QUIT belong to the thread the tests share, so TearDown drains them before it
 * restores the theme calls.
 */
#include "win32/win32_window.h"

#include <gtest/gtest.h>

#include <memory>

#include "flutter_windows.h"
#include "win32/host_constants.h"
#include "win32/host_messages.h"
#include "win32/system_theme.h"

namespace {

// A window whose content is a plain child window instead of a Flutter view.
class WindowWithContent : public Win32Window {
public:
    bool fail_creation = false;
    HWND content = nullptr;

protected:
    bool OnNativeWindowCreated() override {
        // Fails after the native window has come into being but before there is any content.
        if (fail_creation) {
            return false;
        }
        // The 10 by 10 size is provisional: AttachContent stretches the child, so a child that
        // matches the client area shows that the refit took place.
        content = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                  NativeHandle(), nullptr, GetModuleHandleW(nullptr), nullptr);
        AttachContent(content);
        return true;
    }
};

RECT WindowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

RECT ClientRectOf(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    return rect;
}

bool ClassRegistered() {
    WNDCLASSW info{};
    return GetClassInfoW(GetModuleHandleW(nullptr), kWindowClassName, &info) != FALSE;
}

void PumpPending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Taking WM_QUIT off the queue consumes it, so it is posted again for whoever checks next.
        // Without the return the loop would fetch it again forever.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchMessageW(&message);
    }
}

int theme_reads = 0;
HWND last_themed_window = nullptr;

// Reports success, because after a failed read ApplySystemTheme would return without reaching
// RecordingSetAttribute.
LSTATUS WINAPI CountingRegGetValue(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID data, LPDWORD) {
    ++theme_reads;
    *static_cast<DWORD*>(data) = 0;
    return ERROR_SUCCESS;
}

HRESULT WINAPI RecordingSetAttribute(HWND window, DWORD, LPCVOID, DWORD) {
    last_themed_window = window;
    return S_OK;
}

class Win32WindowTest : public testing::Test {
protected:
    void SetUp() override {
        saved_theme_calls_ = ThemeCalls();
        // The fakes must be in place before a window is created, since creation already applies
        // the theme.
        ThemeCalls() = {CountingRegGetValue, RecordingSetAttribute};
        theme_reads = 0;
        last_themed_window = nullptr;
    }

    void TearDown() override {
        // Runs while the fakes are still installed, so a late colour message cannot reach the real
        // registry. PumpPending puts a WM_QUIT back, which is why it is removed separately below.
        PumpPending();
        MSG quit;
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        ThemeCalls() = saved_theme_calls_;
    }

    std::unique_ptr<WindowWithContent> CreateHostWindow() {
        auto window = std::make_unique<WindowWithContent>();
        // A fatal ASSERT needs a function that returns void, so this one only records the failure.
        EXPECT_TRUE(window->CreateNativeWindow(kProductTitle, kWindowOrigin, kWindowSize))
            << "under Wine, windows need an X display (DISPLAY, e.g. Xvfb)";
        return window;
    }

private:
    SystemThemeCalls saved_theme_calls_{};
};

TEST_F(Win32WindowTest, CreatesHiddenFixedFrameWindowScaledToTheMonitor) {
    auto window = CreateHostWindow();
    HWND handle = window->NativeHandle();
    ASSERT_NE(handle, nullptr);

    const POINT origin{kWindowOrigin.x, kWindowOrigin.y};
    // Repeats the calculation in CreateNativeWindow, so the expected placement holds at whatever
    // DPI the test machine uses.
    const unsigned dpi =
        FlutterDesktopGetDpiForMonitor(MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST));
    const PixelPlacement expected = ScaleToDpi(kWindowOrigin, kWindowSize, dpi);
    const RECT rect = WindowRect(handle);
    EXPECT_EQ(PixelPlacement({rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}),
              expected);

    EXPECT_FALSE(IsWindowVisible(handle));
    const LONG_PTR style = GetWindowLongPtrW(handle, GWL_STYLE);
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    // Neither a sizing border nor a maximise button may be present, as the frame is fixed.
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);

    EXPECT_EQ(theme_reads, 1);
    EXPECT_EQ(last_themed_window, handle);

    const RECT client = ClientRectOf(handle);
    const RECT content = WindowRect(window->content);
    EXPECT_EQ(content.right - content.left, client.right - client.left);
    EXPECT_EQ(content.bottom - content.top, client.bottom - client.top);
    EXPECT_EQ(GetParent(window->content), handle);
}

TEST_F(Win32WindowTest, ShowNormalTellsWhetherTheWindowWasVisible) {
    auto window = CreateHostWindow();
    // The result describes the state before the call: hidden the first time, visible the second.
    EXPECT_FALSE(window->ShowNormal());
    EXPECT_TRUE(IsWindowVisible(window->NativeHandle()));
    EXPECT_TRUE(window->ShowNormal());
}

TEST_F(Win32WindowTest, HostActivateRestoresAHiddenToolWindowToTheTaskbar) {
    auto window = CreateHostWindow();
    HWND handle = window->NativeHandle();
    window->ShowNormal();
    // Sets up the hardest case for BringToFront: a tool window that is both minimised and hidden.
    SetWindowLongPtrW(handle, GWL_EXSTYLE,
                      GetWindowLongPtrW(handle, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
    ShowWindow(handle, SW_MINIMIZE);
    ShowWindow(handle, SW_HIDE);
    PumpPending();

    EXPECT_EQ(SendMessageW(handle, WM_HOST_ACTIVATE, 0, 0), 0);
    PumpPending();

    EXPECT_TRUE(IsWindowVisible(handle));
    EXPECT_FALSE(IsIconic(handle));
    const LONG_PTR extended_style = GetWindowLongPtrW(handle, GWL_EXSTYLE);
    EXPECT_TRUE(extended_style & WS_EX_APPWINDOW);
    EXPECT_FALSE(extended_style & WS_EX_TOOLWINDOW);
    // BringToFront must hand the focus on to the child instead of leaving it on the frame.
    EXPECT_EQ(GetFocus(), window->content);
}

TEST_F(Win32WindowTest, DpiChangeMovesToTheSuggestedRectangleAndRefitsTheContent) {
    auto window = CreateHostWindow();
    HWND handle = window->NativeHandle();
    // Small enough for any test screen: Windows limits a window to about the screen's size.
    RECT suggested{40, 50, 40 + 500, 50 + 700};

    // The handler ignores the DPI in wparam and uses only the rectangle, here 500 wide and 700
    // high.
    EXPECT_EQ(SendMessageW(handle, WM_DPICHANGED, MAKEWPARAM(144, 144),
                           reinterpret_cast<LPARAM>(&suggested)),
              0);

    const RECT rect = WindowRect(handle);
    EXPECT_EQ(rect.left, suggested.left);
    EXPECT_EQ(rect.top, suggested.top);
    EXPECT_EQ(rect.right, suggested.right);
    EXPECT_EQ(rect.bottom, suggested.bottom);
    const RECT client = ClientRectOf(handle);
    const RECT content = WindowRect(window->content);
    EXPECT_EQ(content.right - content.left, client.right - client.left);
    EXPECT_EQ(content.bottom - content.top, client.bottom - client.top);
}

TEST_F(Win32WindowTest, ColourSchemeChangeReadsTheThemeAgain) {
    auto window = CreateHostWindow();
    // Cleared so that the handle checked below can only come from the message, not from creation.
    last_themed_window = nullptr;
    EXPECT_EQ(SendMessageW(window->NativeHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
    // One read from creation and one from the message.
    EXPECT_EQ(theme_reads, 2);
    EXPECT_EQ(last_themed_window, window->NativeHandle());
}

struct CloseCase {
    const char* name;
    bool quit_when_closed;
};

class CloseCases : public Win32WindowTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseCases, ClosingDestroysTheWindowAndQuitsOnlyWhenAsked) {
    auto window = CreateHostWindow();
    HWND handle = window->NativeHandle();
    window->SetQuitWhenClosed(GetParam().quit_when_closed);

    // WM_CLOSE gets default handling, which destroys the window; the resulting WM_DESTROY clears
    // the handle and, if asked, posts the quit message. All of this happens before SendMessageW
    // returns.
    SendMessageW(handle, WM_CLOSE, 0, 0);

    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(window->NativeHandle(), nullptr);
    MSG quit{};
    const bool quit_posted = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    EXPECT_EQ(quit_posted, GetParam().quit_when_closed);
    if (quit_posted) {
        EXPECT_EQ(quit.wParam, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Closing, CloseCases,
                         testing::Values(CloseCase{"keeps_loop", false}, CloseCase{"quits", true}),
                         [](const testing::TestParamInfo<CloseCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Win32WindowTest, FailedCreationHookFailsCreation) {
    // The native window exists although creation reports failure; the destructor destroys it at
    // the end of the test.
    WindowWithContent window;
    window.fail_creation = true;
    EXPECT_FALSE(window.CreateNativeWindow(kProductTitle, kWindowOrigin, kWindowSize));
}

TEST_F(Win32WindowTest, ClassStaysRegisteredWhileAnyWindowObjectLives) {
    auto first = CreateHostWindow();
    auto second = CreateHostWindow();
    EXPECT_TRUE(ClassRegistered());

    // Destroying the native window does not lower the object count; only the reset below does, and
    // `second` still holds the class.
    first->DestroyNativeWindow();
    first.reset();
    EXPECT_TRUE(ClassRegistered());

    second.reset();
    EXPECT_FALSE(ClassRegistered());

    // The next window registers the class anew.
    auto third = CreateHostWindow();
    EXPECT_NE(third->NativeHandle(), nullptr);
    EXPECT_TRUE(ClassRegistered());
}

}  // namespace
