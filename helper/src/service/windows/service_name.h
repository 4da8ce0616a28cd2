#pragma once

#include <string_view>

namespace helper::service {

// The service's name and display name, the dispatcher table entry and the control handler's name.
inline constexpr std::string_view SERVICE_NAME = "NimbrelHelperService";

}  // namespace helper::service
