// Fixed names of the host. Two starts of the program find each other by the class name, the title
// and the executable's file name, so these must not change between releases.
#pragma once

#include "window_geometry.h"

// The window title, also looked for in other windows' titles when their process cannot be opened.
inline constexpr wchar_t kProductTitle[] = L"Velmora";

inline constexpr wchar_t kWindowClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// Compared without regard to case with the file name of another process's image.
inline constexpr wchar_t kExecutableName[] = L"tamsel.exe";

// Where the window opens, in logical pixels; scaled to the monitor when the window is created.
inline constexpr LogicalPoint kWindowOrigin{10, 10};
inline constexpr LogicalSize kWindowSize{375, 770};
