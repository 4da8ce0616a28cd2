// Keeps the host to one instance: finds the window of a host that is already running and brings it
// to the foreground from this process.
#pragma once

#include <windows.h>

// The system calls behind the search and the activation. Tests replace them, since Wine has no
// foreground lock and its window and process lists cannot be staged.
struct SingleInstanceCalls {
    decltype(&::FindWindowW) find_window;
    decltype(&::EnumWindows) enum_windows;
    decltype(&::GetClassNameW) get_class_name;
    decltype(&::GetWindowThreadProcessId) get_window_thread_process_id;
    decltype(&::GetCurrentProcessId) get_current_process_id;
    decltype(&::OpenProcess) open_process;
    decltype(&::QueryFullProcessImageNameW) query_full_process_image_name;
    decltype(&::CloseHandle) close_handle;
    decltype(&::GetWindowTextW) get_window_text;

    decltype(&::IsIconic) is_iconic;
    decltype(&::IsWindowVisible) is_window_visible;
    decltype(&::ShowWindow) show_window;
    decltype(&::GetWindowLongPtrW) get_window_long_ptr;
    decltype(&::SetWindowLongPtrW) set_window_long_ptr;
    decltype(&::AllowSetForegroundWindow) allow_set_foreground_window;
    decltype(&::GetForegroundWindow) get_foreground_window;
    decltype(&::GetCurrentThreadId) get_current_thread_id;
    decltype(&::AttachThreadInput) attach_thread_input;
    decltype(&::keybd_event) keybd_event;
    decltype(&::SetWindowPos) set_window_pos;
    decltype(&::BringWindowToTop) bring_window_to_top;
    decltype(&::SetForegroundWindow) set_foreground_window;
    decltype(&::SetActiveWindow) set_active_window;
};

// The table in use, initially the real functions.
SingleInstanceCalls& InstanceCalls();

// The window of another running host, or null.
HWND FindRunningInstance();

// EnumWindows callback: `result_location` is an HWND* that receives the first window of the host
// class owned by another host process; the enumeration stops there.
BOOL CALLBACK EnumHostWindowsProc(HWND window, LPARAM result_location);

// Whether `window` belongs to another process running the host: by the image's file name, or by
// the title when the process cannot be opened (it runs with higher rights, say).
bool IsOtherHostWindow(HWND window);

// Restores `window`, puts it on the taskbar and moves it to the foreground. Every step runs
// whatever the previous one returned.
void ActivateRunningInstance(HWND window);
