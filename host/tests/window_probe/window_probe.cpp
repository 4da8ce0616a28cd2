// A Windows test tool for the host's end-to-end tests. Every command prints one JSON object on
// standard output (fake-host prints one per line):
//   window-probe find                    host-class windows: {"windows": [{"hwnd","pid","title",
//                                        "image"}...]}
//   window-probe info HWND               rectangles, styles, state, children, foreground, focus
//   window-probe post HWND MSG [WP LP]   PostMessageW
//   window-probe post-burst HWND MSG N   N posts of MSG with both parameters 0
//   window-probe minimize-hide-tool HWND minimises and hides the window, makes it a tool window
//   window-probe set-title HWND TITLE    SetWindowTextW, as the user interface changes the title
//   window-probe dpi                     {"dpi": effective DPI of the primary monitor}
//   window-probe adapters                the adapters as the system lists them: name, type, up,
//                                        IPv6 addresses (to see what a network survey starts from)
//   window-probe resources EXE           what the program file carries: icon group 101's images
//                                        (width, height, bits), the version record (fixed
//                                        versions and strings) and manifest 1's text
//   window-probe fake-host TITLE [ignore-close]
//                                        a top-level window of the host's class in this process;
//                                        prints {"hwnd","pid"}, then {"message":N} for each private
//                                        message (WM_APP..0xBFFF) it receives, until stdin ends;
//                                        with ignore-close, also for each WM_CLOSE, which it then
//                                        ignores (a host that does not close when asked)
// Numbers in arguments may be decimal or 0x-hexadecimal. Exit status 0, or 1 with a line on
// standard error.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <shellscalingapi.h>
#include <winver.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/win32/text.h"
#include "common/win32/unique_handle.h"

namespace {

using Json = nlohmann::ordered_json;

// find filters on this name and fake-host registers it, so a running fake host is listed by find
// just as a real host window is.
constexpr wchar_t kHostClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// dump() without an indent keeps the object on one line, which is what separates one object from
// the next. The flush matters for fake-host, which keeps running: a reader on a pipe would
// otherwise not see a line until the buffer filled. dump() throws on strings that are not valid
// UTF-8, so convert UTF-16 text before it gets here.
void print(const Json& value) {
    const std::string text = value.dump();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Reads GetLastError itself, so call it straight after the failing call, before anything else can
// overwrite the code. The returned 1 is meant to be passed on as the exit status.
int fail(const char* what) {
    std::fprintf(stderr, "%s (error %lu)\n", what, static_cast<unsigned long>(GetLastError()));
    return 1;
}

// Base 0 lets the prefix choose the base: "0x10" and "16" both give 16, while a leading 0 means
// octal, so "010" gives 8. Text that does not start with a number gives 0.
uint64_t number(const wchar_t* text) { return std::wcstoull(text, nullptr, 0); }

// Takes the same number that handle_json prints, so a handle from find or fake-host can be passed
// back unchanged.
HWND window_from(const wchar_t* text) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(number(text)));
}

// No window becomes JSON null rather than 0, as happens for focus when nothing in the thread has
// it.
Json handle_json(HWND window) {
    if (!window) return nullptr;
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
}

// A RECT holds edges, with right and bottom just outside the area: left 40 and right 240 give
// width 200.
Json rect_json(const RECT& r) {
    return Json{{"left", r.left},
                {"top", r.top},
                {"width", r.right - r.left},
                {"height", r.bottom - r.top}};
}

// The zeroed buffer makes a failed call return an empty string. Titles longer than 511 characters
// are cut.
std::wstring window_title(HWND window) {
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, 512);
    return buffer;
}

std::wstring class_of(HWND window) {
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, 256);
    return buffer;
}

// The limited access right is granted for many processes that would refuse a full query. Any
// failure gives an empty string, so find still lists the window, only without its image.
std::wstring image_of(DWORD pid) {
    helper::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return {};
    wchar_t buffer[MAX_PATH * 4] = {};
    // On input the buffer's capacity in characters; on success the call replaces it with the
    // path's length without the terminator, which sizes the string returned below.
    DWORD size = MAX_PATH * 4;
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer, &size)) return {};
    return std::wstring(buffer, size);
}

// EnumWindows hands back its second argument as found, here a pointer to the caller's vector.
// Returning FALSE would stop the enumeration at the first window.
BOOL CALLBACK collect_host_window(HWND window, LPARAM found) {
    if (class_of(window) == kHostClass)
        reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

int find_host_windows() {
    std::vector<HWND> found;
    // Visits top-level windows only and returns after the last callback, so a local vector can
    // collect the handles.
    EnumWindows(collect_host_window, reinterpret_cast<LPARAM>(&found));
    Json windows = Json::array();
    for (HWND window : found) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        const std::wstring title = window_title(window);
        windows.push_back(Json{{"hwnd", handle_json(window)},
                               {"pid", pid},
                               {"title", helper::utf16_to_utf8_lossy(title)},
                               {"image", helper::utf16_to_utf8_lossy(image_of(pid))}});
    }
    print(Json{{"windows", windows}});
    return 0;
}

// Walks the direct children from the top of the z-order down; grandchildren are not included.
Json children_of(HWND parent) {
    Json children = Json::array();
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(child, &r);
        // GetWindowRect gives screen coordinates. Treating the RECT as two points converts both
        // corners to the parent's client area, so a child that fills it starts at 0, 0 wherever
        // the parent stands on the screen.
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        // IsWindowVisible also looks at the ancestors, so a child of a hidden parent reports false
        // even if its own visible style is set.
        children.push_back(Json{{"hwnd", handle_json(child)},
                                {"class", helper::utf16_to_utf8_lossy(class_of(child))},
                                {"rect", rect_json(r)},
                                {"visible", IsWindowVisible(child) != FALSE}});
    }
    return children;
}

int window_info(HWND window) {
    if (!IsWindow(window)) return fail("no such window");
    RECT outer{};
    RECT client{};
    GetWindowRect(window, &outer);
    // A client rectangle starts at 0, 0, so only its width and height tell anything.
    GetClientRect(window, &client);
    GUITHREADINFO gui{};
    // GetGUIThreadInfo fails unless the structure's size is filled in first.
    gui.cbSize = sizeof gui;
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    // Focus and active window belong to a thread's input state. GetFocus would answer for this
    // tool's own thread, so the thread that owns the window is queried instead; if that fails,
    // both are printed as null.
    const bool have_gui = GetGUIThreadInfo(thread, &gui) != FALSE;
    // The styles are cast to 32 unsigned bits because a style with the top bit set, such as
    // WS_POPUP, would otherwise print as a negative number.
    print(Json{
        {"hwnd", handle_json(window)},
        {"title", helper::utf16_to_utf8_lossy(window_title(window))},
        {"class", helper::utf16_to_utf8_lossy(class_of(window))},
        {"rect", rect_json(outer)},
        {"client", rect_json(client)},
        {"style", static_cast<uint32_t>(GetWindowLongPtrW(window, GWL_STYLE))},
        {"exstyle", static_cast<uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE))},
        {"visible", IsWindowVisible(window) != FALSE},
        {"iconic", IsIconic(window) != FALSE},
        {"enabled", IsWindowEnabled(window) != FALSE},
        {"children", children_of(window)},
        {"foreground", handle_json(GetForegroundWindow())},
        {"focus", have_gui ? handle_json(gui.hwndFocus) : Json(nullptr)},
        {"active", have_gui ? handle_json(gui.hwndActive) : Json(nullptr)},
    });
    return 0;
}

// Stops at the first failure, and the messages already posted stay in the queue. The printed count
// says how many were queued, not how many the window has handled. A thread's queue is limited, by
// default to 10,000 messages, so a large burst can fail if the receiver does not keep up.
int post(HWND window, UINT message, WPARAM wparam, LPARAM lparam, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        if (!PostMessageW(window, message, wparam, lparam)) return fail("PostMessageW failed");
    }
    print(Json{{"posted", count}});
    return 0;
}

int minimize_hide_tool(HWND window) {
    if (!IsWindow(window)) return fail("no such window");
    // Minimising has to come first: hiding leaves the minimised state in place, whereas
    // SW_MINIMIZE on a hidden window would show it again.
    ShowWindow(window, SW_MINIMIZE);
    ShowWindow(window, SW_HIDE);
    LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    // WS_EX_TOOLWINDOW keeps a window off the taskbar and WS_EX_APPWINDOW forces it on, so one is
    // set and the other cleared. The remaining bits are kept.
    style = (style | WS_EX_TOOLWINDOW) & ~static_cast<LONG_PTR>(WS_EX_APPWINDOW);
    SetWindowLongPtrW(window, GWL_EXSTYLE, style);
    // Prints the state after the changes, so the caller can check it without a second command.
    return window_info(window);
}

int set_title(HWND window, const wchar_t* title) {
    if (!IsWindow(window)) return fail("no such window");
    if (!SetWindowTextW(window, title)) return fail("SetWindowTextW failed");
    return window_info(window);
}

int primary_dpi() {
    // The primary monitor's top left corner is the origin of the virtual screen, so this point
    // lies on it.
    const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT x = 0;
    UINT y = 0;
    // The answer depends on this process's DPI awareness: an unaware process gets 96 whatever the
    // scaling. For an aware one, 96 means 100 % and 144 means 150 %. Both axes get the same value,
    // so printing x is enough.
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)))
        return fail("GetDpiForMonitor");
    print(Json{{"dpi", x}});
    return 0;
}

// An adapter without IPv6 addresses gives an empty array. The text carries no scope, so a
// link-local address appears without a "%" suffix.
Json ipv6_addresses(const IP_ADAPTER_ADDRESSES& adapter) {
    Json addresses = Json::array();
    for (auto* a = adapter.FirstUnicastAddress; a; a = a->Next) {
        const sockaddr* address = a->Address.lpSockaddr;
        if (!address || address->sa_family != AF_INET6) continue;
        char text[65] = {};
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) addresses.push_back(text);
    }
    return addresses;
}

int list_adapters() {
    constexpr ULONG flags =
        GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 0;
    // Called without a buffer only to learn the size needed. It is expected to report an overflow,
    // so its result is not checked; a size still at 0 is caught below.
    GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, nullptr, &size);
    std::vector<unsigned char> buffer(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    // The second call fills the buffer. If the list has outgrown it since the first call, this
    // fails and so does the command.
    if (size == 0 || GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, first, &size) != NO_ERROR) {
        return fail("GetAdaptersAddresses");
    }
    Json adapters = Json::array();
    // The nodes, their names and their addresses all lie inside buffer, which must outlive this
    // loop. Adapters that are down are listed too, with up false.
    for (auto* adapter = first; adapter; adapter = adapter->Next) {
        adapters.push_back(
            Json{{"name",
                  helper::utf16_to_utf8_lossy(adapter->FriendlyName ? adapter->FriendlyName : L"")},
                 {"description",
                  helper::utf16_to_utf8_lossy(adapter->Description ? adapter->Description : L"")},
                 {"type", adapter->IfType},
                 {"up", adapter->OperStatus == IfOperStatusUp},
                 {"ipv6", ipv6_addresses(*adapter)}});
    }
    print(Json{{"adapters", adapters}});
    return 0;
}

// resources ------------------------------------------------------------------------------------

#pragma pack(push, 2)
struct IconGroupHeader {
    WORD reserved;
    WORD type;
    WORD count;
};
// Mirrors the stored layout, 14 bytes per entry. Without the 2-byte packing the DWORD would round
// the size up to 16, and each entry after the first would be read from the wrong place.
struct IconGroupEntry {
    BYTE width;
    BYTE height;
    BYTE color_count;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes_in_resource;
    WORD id;
};
#pragma pack(pop)

// Drops FreeLibrary's result, giving UniqueModule a plain function to release the module with.
void free_module(HMODULE module) { FreeLibrary(module); }
using UniqueModule = helper::UniqueAny<HMODULE, free_module>;

// The bytes of one resource of a module loaded as data, or an empty span.
std::string resource_bytes(HMODULE module, const wchar_t* type, const wchar_t* name) {
    // FindResourceW takes the name before the type, the reverse of this function's own order.
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    // LockResource points into the loaded module, so the bytes are copied and stay valid after the
    // module is freed.
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// A missing or too short group gives an empty array.
Json icon_group(HMODULE module) {
    const std::string bytes = resource_bytes(module, RT_GROUP_ICON, MAKEINTRESOURCEW(101));
    Json images = Json::array();
    if (bytes.size() < sizeof(IconGroupHeader)) return images;
    IconGroupHeader header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    for (WORD i = 0; i < header.count; ++i) {
        const size_t offset = sizeof header + i * sizeof(IconGroupEntry);
        // The count comes from the file, so each entry is checked against the real size. With two
        // images the entries start at 6 and 20 and need 34 bytes; if fewer are present, the
        // entries read so far are kept.
        if (offset + sizeof(IconGroupEntry) > bytes.size()) break;
        IconGroupEntry entry{};
        std::memcpy(&entry, bytes.data() + offset, sizeof entry);
        // A width or height byte of 0 stands for 256.
        images.push_back(Json{{"width", entry.width ? entry.width : 256},
                              {"height", entry.height ? entry.height : 256},
                              {"bits", entry.bit_count}});
    }
    return images;
}

// Gives null if the file has no version resource. A record without a translation table carries the
// fixed versions but no "strings" key.
Json version_record(const wchar_t* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) return nullptr;
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path, 0, size, block.data())) return nullptr;
    Json record = Json::object();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    // VerQueryValueW returns pointers into block and allocates nothing, so block must live as long
    // as they are used.
    if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size) &&
        fixed) {
        auto dotted = [](DWORD high, DWORD low) {
            return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
                   std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
        };
        record["file_version"] = dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        record["product_version"] = dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
    struct Translation {
        WORD language;
        WORD code_page;
    }* translation = nullptr;
    UINT translation_size = 0;
    // Only the first language and code page pair is used, even if the file lists several.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &translation_size) ||
        translation_size < sizeof(Translation)) {
        return record;
    }
    wchar_t table[16] = {};
    // The string table is named by both values as four hex digits each: language 0x0409 with code
    // page 0x04b0 gives "040904b0".
    std::swprintf(table, 16, L"%04x%04x", translation->language, translation->code_page);
    Json strings = Json::object();
    for (const wchar_t* name :
         {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
          L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        const std::wstring query = std::wstring(L"\\StringFileInfo\\") + table + L"\\" + name;
        wchar_t* value = nullptr;
        UINT length = 0;
        // A name the file does not carry is left out of the result rather than printed empty.
        if (VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                           &length) &&
            value) {
            strings[helper::utf16_to_utf8_lossy(name)] = helper::utf16_to_utf8_lossy(value);
        }
    }
    record["strings"] = strings;
    return record;
}

int list_resources(const wchar_t* path) {
    // Loading as data runs no code from the file and resolves no imports, so a program built for
    // another architecture can be read too.
    UniqueModule module(
        LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!module) return fail("LoadLibraryExW");
    print(Json{{"icon_group_101", icon_group(module.get())},
               {"version", version_record(path)},
               {"manifest", resource_bytes(module.get(), RT_MANIFEST, MAKEINTRESOURCEW(1))}});
    return 0;
}

// fake-host ------------------------------------------------------------------------------------

// Ends the fake host when its standard input ends, whether or not it ignores WM_CLOSE.
constexpr UINT kEndMessage = WM_USER + 1;
// Set by wmain before the window exists and read by the window procedure, which runs on the same
// thread.
bool fake_host_ignores_close = false;

// Without ignore-close, WM_CLOSE reaches DefWindowProcW, which destroys the window; WM_DESTROY
// then posts the quit message that ends the loop in fake_host. kEndMessage lies below WM_APP, so
// it is not printed as a received message.
LRESULT CALLBACK fake_host_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if ((message >= WM_APP && message <= 0xBFFF) ||
        (message == WM_CLOSE && fake_host_ignores_close)) {
        print(Json{{"message", message}});
        return 0;
    }
    if (message == kEndMessage) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Runs on its own thread because ReadFile blocks. The input is discarded; an end of file or a
// broken pipe ends the loop. Only the thread that created a window can destroy it, so this one
// posts kEndMessage instead.
DWORD WINAPI close_when_stdin_ends(void* window) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    PostMessageW(static_cast<HWND>(window), kEndMessage, 0, 0);
    return 0;
}

int fake_host(const wchar_t* title) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = fake_host_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kHostClass;
    if (!RegisterClassW(&window_class)) return fail("RegisterClassW");
    HWND window = CreateWindowExW(0, kHostClass, title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40,
                                  200, 150, nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window) return fail("CreateWindowExW");
    // Printed before the message loop starts, so the line with the handle comes ahead of those for
    // posted messages.
    print(Json{{"hwnd", handle_json(window)}, {"pid", GetCurrentProcessId()}});
    // Started after the window is created, since the thread needs its handle. If the window closes
    // first, the thread may still be waiting in ReadFile; it ends with the process when wmain
    // returns.
    helper::UniqueHandle watcher(
        CreateThread(nullptr, 0, close_when_stdin_ends, window, 0, nullptr));
    if (!watcher) return fail("CreateThread");
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error, so comparing with 0 ends the loop in
    // both cases.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

int usage() {
    std::fputs(
        "usage: window-probe find | info HWND | post HWND MSG [WPARAM LPARAM] | "
        "post-burst HWND MSG N | minimize-hide-tool HWND | set-title HWND TITLE | dpi | "
        "adapters | fake-host TITLE [ignore-close] | resources EXE\n",
        stderr);
    return 1;
}

}  // namespace

// argc counts the program name, so find needs exactly 2. A known command with the wrong number of
// arguments falls through to usage and exit status 1.
int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return usage();
    const std::wstring command = argv[1];
    if (command == L"find" && argc == 2) return find_host_windows();
    if (command == L"dpi" && argc == 2) return primary_dpi();
    if (command == L"adapters" && argc == 2) return list_adapters();
    if (command == L"info" && argc == 3) return window_info(window_from(argv[2]));
    if (command == L"minimize-hide-tool" && argc == 3)
        return minimize_hide_tool(window_from(argv[2]));
    if (command == L"set-title" && argc == 4) return set_title(window_from(argv[2]), argv[3]);
    if (command == L"fake-host" &&
        (argc == 3 || (argc == 4 && std::wstring(argv[3]) == L"ignore-close"))) {
        fake_host_ignores_close = argc == 4;
        return fake_host(argv[2]);
    }
    if (command == L"resources" && argc == 3) return list_resources(argv[2]);
    // WP and LP come together or not at all: with only one of them argc is 5, which ends in usage.
    if (command == L"post" && (argc == 4 || argc == 6)) {
        const WPARAM wparam = argc == 6 ? static_cast<WPARAM>(number(argv[4])) : 0;
        const LPARAM lparam = argc == 6 ? static_cast<LPARAM>(number(argv[5])) : 0;
        return post(window_from(argv[2]), static_cast<UINT>(number(argv[3])), wparam, lparam, 1);
    }
    if (command == L"post-burst" && argc == 5) {
        return post(window_from(argv[2]), static_cast<UINT>(number(argv[3])), 0, 0,
                    number(argv[4]));
    }
    return usage();
}
