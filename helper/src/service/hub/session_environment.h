#pragma once

#include <memory>

#include "service/hub/connection_registry.h"
#include "service/hub/deadline_scheduler.h"
#include "service/hub/dispatch.h"
#include "service/hub/server_limits.h"

namespace helper::hub {

class CallerAdmission;

// What every connection of one server shares.
struct SessionEnvironment {
    DispatchContext dispatch;
    ServerLimits limits;
    std::shared_ptr<ConnectionRegistry> registry;
    // Watches every connection's deadlines with one timer.
    std::shared_ptr<DeadlineScheduler> deadlines;
    // Checks each connection's process at accept; none when callers are not checked.
    std::shared_ptr<CallerAdmission> caller_admission;
    // Set in the copy that a connection whose process was refused is served with.
    bool caller_refused = false;
};

}  // namespace helper::hub
