// Entry of the desktop host: wake a running instance, or start the engine, the window and the
// message loop.
#include <windows.h>

#include <objbase.h>

#include "flutter/dart_project.h"
#include "win32/debug_console.h"
#include "win32/entrypoint_arguments.h"
#include "win32/flutter_window.h"
#include "win32/host_constants.h"
#include "win32/host_messages.h"
#include "win32/single_instance.h"

namespace {

// Brings the running instance forward; no engine and no window are created here.
void WakeRunningInstance(HWND running_window) {
    ActivateRunningInstance(running_window);
    PostMessageW(running_window, WM_HOST_ACTIVATE, 0, 0);
}

flutter::DartProject BuildDartProject() {
    flutter::DartProject project(L"data");
    project.set_dart_entrypoint_arguments(CollectEntrypointArguments());
    project.set_impeller_switch(flutter::ImpellerSwitch::Disabled);
    return project;
}

void RunMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) {
        AttachDebugConsole();
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    if (HWND running_window = FindRunningInstance()) {
        WakeRunningInstance(running_window);
        CoUninitialize();
        return 0;
    }

    FlutterWindow window(BuildDartProject());
    if (!window.CreateNativeWindow(kProductTitle, kWindowOrigin, kWindowSize)) {
        return 1;
    }
    window.SetQuitWhenClosed(true);
    window.ShowNormal();
    AllowSetForegroundWindow(ASFW_ANY);
    RunMessageLoop();

    CoUninitialize();
    return 0;
}
