// Window placement in logical pixels (96 dots per inch) and its scaling to a monitor's DPI.
#pragma once

#include <cstdint>

// Windows' default screen DPI, the scale of logical pixels (win32/win32_window.cpp pins it to the
// SDK's USER_DEFAULT_SCREEN_DPI).
inline constexpr unsigned kLogicalDpi = 96;

struct LogicalPoint {
    std::int32_t x;
    std::int32_t y;
};

struct LogicalSize {
    std::int32_t width;
    std::int32_t height;
};

struct PixelPlacement {
    int x;
    int y;
    int width;
    int height;

    friend bool operator==(const PixelPlacement&, const PixelPlacement&) = default;
};

// Each coordinate times dpi / 96, truncated toward zero.
PixelPlacement ScaleToDpi(LogicalPoint origin, LogicalSize size, unsigned dpi);
