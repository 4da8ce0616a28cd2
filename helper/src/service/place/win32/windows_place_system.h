#pragma once

#include <memory>

#include "service/place/place_system.h"

namespace helper::place {

// The PlaceSystem of Windows: drive types and DOS device names, and each file or folder through a
// handle opened on it without following a link.
std::unique_ptr<PlaceSystem> make_windows_place_system();

}  // namespace helper::place
