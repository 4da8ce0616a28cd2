/*
 * Allocates a console, reopens the C streams on it, then brings the C++ streams and the Flutter
 * engine's output into line; if the process already has a console, AllocConsole fails and nothing
 * is touched.
 */
#include "win32/debug_console.h"

#include <windows.h>

#include <io.h>
#include <stdio.h>

#include <iostream>

#include "flutter_windows.h"

void AttachDebugConsole() {
    if (!AllocConsole()) {
        return;
    }
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0) {
        _dup2(_fileno(stdout), 1);
    }
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0) {
        _dup2(_fileno(stdout), 2);
    }
    std::ios::sync_with_stdio();
    FlutterDesktopResyncOutputStreams();
}
