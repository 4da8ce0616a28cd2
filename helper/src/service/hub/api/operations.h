#pragma once

#include <functional>

#include "common/error_chain.h"
#include "service/hub/api/reply.h"
#include "service/hub/api/requests.h"

namespace helper::hub {

// The hub's view of the Core operations. Each runs on the blocking pool, may block for seconds
// and returns a complete reply. The production set works on the real Core beside the executable;
// tests of the server substitute their own.
struct HubOperations {
    std::function<Reply(const PingParams&)> ping;
    std::function<Reply(const StartParams&)> start;
    std::function<Reply(const StopParams&)> stop;
    // After the server has drained: lock the managed Core slot, release the Core and log a
    // failure while the slot is still locked.
    std::function<void()> release_on_shutdown;
    // The stop's grace is over: operations still running are asked to end early (the Core's hash
    // stops between reads). Optional.
    std::function<void()> interrupt;
};

}  // namespace helper::hub
