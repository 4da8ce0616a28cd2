#pragma once

#include <memory>

#include "service/hub/api/dispatch.h"
#include "service/hub/api/request_plan.h"
#include "service/hub/http/connection_registry.h"
#include "service/hub/http/deadline_scheduler.h"
#include "service/hub/http/server_limits.h"

namespace helper::hub {

// What every connection of one server shares.
struct SessionEnvironment {
    DispatchContext dispatch;
    ServerLimits limits;
    std::shared_ptr<ConnectionRegistry> registry;
    // Watches every connection's deadlines with one timer.
    std::shared_ptr<DeadlineScheduler> deadlines;
};

}  // namespace helper::hub
