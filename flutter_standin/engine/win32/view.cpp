/*
 * Shows the engine's entry-point arguments and the last host message as text in a child window.
 * Create registers the window class and passes the view to CreateWindowExW, from where the window
 * procedure recovers it for each message. Invalidate only marks the window dirty; the text is
 * built from the engine's current state when WM_PAINT arrives, so the engine has to outlive the
 * view. Either the destructor or the window's own destruction ends the link between the two.
 */
#include "win32/view.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "common/win32/text.h"
#include "win32/engine.h"
#include "win32/window_class.h"

namespace {

constexpr wchar_t kViewWindowClass[] = L"FlutterStandinView";
constexpr COLORREF kBackground = RGB(0x24, 0x28, 0x30);
constexpr COLORREF kText = RGB(0xe8, 0xea, 0xee);
constexpr int kMargin = 12;

// Line breaks between members, so a long message wraps instead of running off the view.
std::string Readable(const std::string& line) {
    // Parsing without exceptions marks bad input as discarded, so a line that is not JSON is shown
    // as it came. The ordered type keeps members in the order they were sent.
    const auto json = nlohmann::ordered_json::parse(line, nullptr, false);
    if (json.is_discarded()) {
        return line;
    }
    return json.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::wstring PlaceholderText(const FlutterDesktopEngine& engine) {
    std::string text = "Flutter view (stand-in)\n\nEntry-point arguments:\n";
    // The replace handler matters here because an argument with invalid UTF-8 would otherwise make
    // dump throw while painting.
    text += nlohmann::ordered_json(engine.entrypoint_arguments())
                .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    text += "\n\nLast message from the host:\n";
    text += engine.last_host_message().empty() ? std::string("(none)")
                                               : Readable(engine.last_host_message());
    return helper::utf8_to_utf16(text);
}

}  // namespace

std::unique_ptr<FlutterDesktopView> FlutterDesktopView::Create(FlutterDesktopEngine& engine,
                                                               int width, int height) {
    // The redraw styles repaint the whole client area on a resize, which the text needs because
    // its wrapping depends on the width.
    if (!flutter_standin::EnsureWindowClass(kViewWindowClass, &WindowProcedure,
                                            CS_HREDRAW | CS_VREDRAW)) {
        return nullptr;
    }
    std::unique_ptr<FlutterDesktopView> view(new FlutterDesktopView(engine));
    view->window_ = CreateWindowExW(
        0, kViewWindowClass, L"", WS_CHILD | WS_CLIPSIBLINGS | WS_VISIBLE, 0, 0, std::max(width, 0),
        std::max(height, 0), engine.window(), nullptr, flutter_standin::ThisModule(), view.get());
    if (view->window_ == nullptr) {
        return nullptr;
    }
    return view;
}

FlutterDesktopView::~FlutterDesktopView() {
    if (window_ != nullptr) {
        // Cleared first, so the messages sent during DestroyWindow find no view and go to default
        // handling.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

void FlutterDesktopView::Invalidate() {
    if (window_ != nullptr) {
        InvalidateRect(window_, nullptr, FALSE);
    }
}

LRESULT CALLBACK FlutterDesktopView::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                                     LPARAM lparam) {
    auto* view = flutter_standin::WindowOwner<FlutterDesktopView>(window, message, lparam);
    if (view != nullptr) {
        switch (message) {
            case WM_PAINT:
                view->Paint();
                return 0;
            case WM_ERASEBKGND:
                return 1;  // the paint covers everything
            case WM_NCDESTROY:
                // Destroyed with its parent before the controller let go of it.
                view->window_ = nullptr;
                break;
            default:
                break;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void FlutterDesktopView::Paint() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window_, &paint);
    RECT client{};
    GetClientRect(window_, &client);
    HBRUSH background = CreateSolidBrush(kBackground);
    FillRect(dc, &client, background);
    DeleteObject(background);

    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kText);
    HGDIOBJ previous_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT text_area = client;
    // A 400 by 300 client area leaves the text 12 to 388 across and 12 to 288 down.
    InflateRect(&text_area, -kMargin, -kMargin);
    const std::wstring text = PlaceholderText(engine_);
    // DT_NOPREFIX keeps an ampersand in the text literal, and DT_EDITCONTROL leaves out a last
    // line that fits only partly.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_area,
              DT_LEFT | DT_TOP | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
    SelectObject(dc, previous_font);
    EndPaint(window_, &paint);
}
