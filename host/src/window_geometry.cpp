#include "window_geometry.h"

namespace {

constexpr double kLogicalDpi = 96.0;

int Scale(std::int32_t value, double factor) {
    return static_cast<int>(value * factor);
}

}  // namespace

PixelPlacement ScaleToDpi(LogicalPoint origin, LogicalSize size, unsigned dpi) {
    const double factor = dpi / kLogicalDpi;
    return {Scale(origin.x, factor), Scale(origin.y, factor), Scale(size.width, factor),
            Scale(size.height, factor)};
}
