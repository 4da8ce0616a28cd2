/*
 * Looks for a window that belongs to another process running the host, and pushes such a window to
 * the front. The search asks for class and title first and walks the top-level windows only if
 * that gives nothing usable; both routes end in the same ownership check. Activation then works on
 * the handle alone, in a fixed order: show, restyle, pass on the foreground right, join input
 * queues, raise, separate the queues. The Windows calls go through one table shared by the whole
 * process.
 */
#include "win32/single_instance.h"

#include <wchar.h>

#include <cwchar>
#include <iterator>
#include <memory>

#include "win32/host_constants.h"

namespace {

constexpr int kClassNameBufferUnits = 256;
constexpr int kTitleBufferUnits = 256;
constexpr DWORD kImagePathBufferUnits = MAX_PATH;
// Position and size are left alone, so the zeros passed for them have no effect.
constexpr UINT kTopmostFlags = SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW;

// Equal only when identical, case included: the terminating zero is compared too.
bool IsHostClassName(const wchar_t* class_name) {
    // The comparison may read the constant's full length whatever `class_name` holds, so the
    // argument must point to a buffer at least that long.
    return std::wmemcmp(class_name, kWindowClassName, std::size(kWindowClassName)) == 0;
}

// The result points into `path` and lives no longer than it. A path without a backslash comes back
// whole.
const wchar_t* FileNamePart(const wchar_t* path) {
    const wchar_t* last_backslash = std::wcsrchr(path, L'\\');
    return last_backslash == nullptr ? path : last_backslash + 1;
}

// A unique_ptr skips its deleter for null, so a failed open is never passed to the close call.
struct ProcessHandleCloser {
    void operator()(HANDLE process) const { InstanceCalls().close_handle(process); }
};
using ProcessHandle = std::unique_ptr<void, ProcessHandleCloser>;

bool ProcessImageIsHost(HANDLE process) {
    const SingleInstanceCalls& calls = InstanceCalls();
    wchar_t image_path[kImagePathBufferUnits] = {};
    DWORD path_units = kImagePathBufferUnits;
    if (!calls.query_full_process_image_name(process, 0, image_path, &path_units)) {
        // An unreadable image counts as a foreign process; the title is not tried once the process
        // was opened.
        return false;
    }
    return _wcsicmp(FileNamePart(image_path), kExecutableName) == 0;
}

bool TitleNamesProduct(HWND window) {
    wchar_t title[kTitleBufferUnits] = {};
    // The result can be ignored because the buffer starts zeroed: a failed read leaves an empty
    // title. The search below respects case and accepts text around the name.
    InstanceCalls().get_window_text(window, title, kTitleBufferUnits);
    return std::wcsstr(title, kProductTitle) != nullptr;
}

// Both helpers attach and detach under the same condition.
bool ShouldAttach(DWORD other_thread, DWORD calling_thread) {
    // Zero means there is no thread to attach to, and a thread cannot be attached to itself.
    return other_thread != 0 && other_thread != calling_thread;
}

}  // namespace

SingleInstanceCalls& InstanceCalls() {
    // Built on the first call and then shared. The initializers must stay in the order in which
    // the struct declares its members.
    static SingleInstanceCalls calls{
        .find_window = &::FindWindowW,
        .enum_windows = &::EnumWindows,
        .get_class_name = &::GetClassNameW,
        .get_window_thread_process_id = &::GetWindowThreadProcessId,
        .get_current_process_id = &::GetCurrentProcessId,
        .open_process = &::OpenProcess,
        .query_full_process_image_name = &::QueryFullProcessImageNameW,
        .close_handle = &::CloseHandle,
        .get_window_text = &::GetWindowTextW,
        .is_iconic = &::IsIconic,
        .is_window_visible = &::IsWindowVisible,
        .show_window = &::ShowWindow,
        .get_window_long_ptr = &::GetWindowLongPtrW,
        .set_window_long_ptr = &::SetWindowLongPtrW,
        .allow_set_foreground_window = &::AllowSetForegroundWindow,
        .get_foreground_window = &::GetForegroundWindow,
        .get_current_thread_id = &::GetCurrentThreadId,
        .attach_thread_input = &::AttachThreadInput,
        .keybd_event = &::keybd_event,
        .set_window_pos = &::SetWindowPos,
        .bring_window_to_top = &::BringWindowToTop,
        .set_foreground_window = &::SetForegroundWindow,
        .set_active_window = &::SetActiveWindow,
    };
    return calls;
}

HWND FindRunningInstance() {
    const SingleInstanceCalls& calls = InstanceCalls();
    HWND window = calls.find_window(kWindowClassName, kProductTitle);
    // The direct lookup yields a single window, which may be this process's own, so a rejected
    // match still leads to the enumeration.
    if (window != nullptr && IsOtherHostWindow(window)) {
        return window;
    }
    HWND found = nullptr;
    // The enumeration also returns FALSE when the callback stops it, so `found` is the only sign
    // of success.
    calls.enum_windows(EnumHostWindowsProc, reinterpret_cast<LPARAM>(&found));
    return found;
}

BOOL CALLBACK EnumHostWindowsProc(HWND window, LPARAM result_location) {
    wchar_t class_name[kClassNameBufferUnits] = {};
    if (InstanceCalls().get_class_name(window, class_name, kClassNameBufferUnits) == 0) {
        return TRUE;
    }
    // The class is compared first, which spares opening a process for every unrelated window.
    if (!IsHostClassName(class_name) || !IsOtherHostWindow(window)) {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(result_location) = window;
    return FALSE;
}

bool IsOtherHostWindow(HWND window) {
    const SingleInstanceCalls& calls = InstanceCalls();
    DWORD process_id = 0;
    calls.get_window_thread_process_id(window, &process_id);
    // A failed query leaves the zero set above, which is rejected just like this process's own id.
    if (process_id == 0 || process_id == calls.get_current_process_id()) {
        return false;
    }
    ProcessHandle process(calls.open_process(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) {
        return TitleNamesProduct(window);
    }
    return ProcessImageIsHost(process.get());
}

void ActivateRunningInstance(HWND window) {
    const SingleInstanceCalls& calls = InstanceCalls();

    const bool needs_restore = calls.is_iconic(window) || !calls.is_window_visible(window);
    calls.show_window(window, needs_restore ? SW_RESTORE : SW_SHOW);

    // Back on the taskbar if it was hidden as a tool window.
    LONG_PTR extended_style = calls.get_window_long_ptr(window, GWL_EXSTYLE);
    // Only these two bits change; the window's other extended styles are kept.
    extended_style = (extended_style & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW)) | WS_EX_APPWINDOW;
    calls.set_window_long_ptr(window, GWL_EXSTYLE, extended_style);

    DWORD process_id = 0;
    calls.get_window_thread_process_id(window, &process_id);
    if (process_id != 0) {
        calls.allow_set_foreground_window(process_id);
    }

    // Windows grants the foreground only to the thread that has the input; sharing the input
    // queues of the foreground window's thread and the target's thread lends it to this thread.
    HWND foreground = calls.get_foreground_window();
    const DWORD calling_thread = calls.get_current_thread_id();
    const DWORD target_thread = calls.get_window_thread_process_id(window, nullptr);
    const DWORD foreground_thread =
        foreground != nullptr ? calls.get_window_thread_process_id(foreground, nullptr) : 0;
    // Both decisions are made once and reused for detaching, so each attachment is undone exactly
    // once.
    const bool attach_foreground = ShouldAttach(foreground_thread, calling_thread);
    const bool attach_target = ShouldAttach(target_thread, calling_thread);
    if (attach_foreground) {
        calls.attach_thread_input(calling_thread, foreground_thread, TRUE);
    }
    if (attach_target) {
        calls.attach_thread_input(calling_thread, target_thread, TRUE);
    }

    // A pressed Alt key also counts as user input for the foreground rules.
    calls.keybd_event(VK_MENU, 0, 0, 0);
    // Going topmost lifts the window over the others; the later HWND_NOTOPMOST call ends that
    // state, or it would stay above them.
    calls.set_window_pos(window, HWND_TOPMOST, 0, 0, 0, 0, kTopmostFlags);
    calls.bring_window_to_top(window);
    calls.set_foreground_window(window);
    calls.set_active_window(window);
    calls.set_window_pos(window, HWND_NOTOPMOST, 0, 0, 0, 0, kTopmostFlags);
    // Without this release the system would go on treating Alt as held down.
    calls.keybd_event(VK_MENU, 0, KEYEVENTF_KEYUP, 0);

    if (attach_foreground) {
        calls.attach_thread_input(calling_thread, foreground_thread, FALSE);
    }
    if (attach_target) {
        calls.attach_thread_input(calling_thread, target_thread, FALSE);
    }
}
