// The exported functions that concern the whole process rather than one engine.
#include <windows.h>

#include <shellscalingapi.h>

#include <cstdio>

#include "flutter_windows.h"

UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (monitor == nullptr ||
        FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) || dpi_x == 0) {
        return USER_DEFAULT_SCREEN_DPI;
    }
    return dpi_x;
}

// The stand-in keeps no output streams of its own (it runs no Dart whose prints would need
// redirecting), so there is nothing to re-point; flushing hands anything pending to the streams
// the host has just set up.
void FlutterDesktopResyncOutputStreams(void) {
    std::fflush(stdout);
    std::fflush(stderr);
}
