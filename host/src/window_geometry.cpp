/*
 * Converts a logical placement to monitor pixels, using one factor for position and size.
 */
#include "window_geometry.h"

namespace {

int Scale(std::int32_t value, double factor) { return static_cast<int>(value * factor); }

}  // namespace

PixelPlacement ScaleToDpi(LogicalPoint origin, LogicalSize size, unsigned dpi) {
    // The cast forces floating-point division; in integers 120 / 96 would be 1, not 1.25.
    const double factor = dpi / static_cast<double>(kLogicalDpi);
    return {Scale(origin.x, factor), Scale(origin.y, factor), Scale(size.width, factor),
            Scale(size.height, factor)};
}
