#pragma once

#include <functional>
#include <string>

#include "service/hub/server/run_service_until.h"
#include "service/hub/runtime/runtime.h"

namespace helper::hub {

// The hub as the service runs it: the real Core operations beside the executable, the runtime's
// blocking pool, 127.0.0.1:47890, the default limits and Windows error texts. A failed Core
// launch is also told to `on_core_launch_failure`, when one is given, with its text.
HubConfig production_hub_config(
    AsyncRuntime& runtime, std::function<void(const std::string&)> on_core_launch_failure = {});

}  // namespace helper::hub
