#pragma once

#include <atomic>

#include "service/hub/reply.h"
#include "service/hub/requests.h"

namespace helper::hub {

// POST /start: ends any managed Core, verifies and launches NimbrelCore.exe beside the helper,
// starts its standard-error reader and records it under the request's session ID. Blocks for up
// to seconds; runs on the blocking pool.
Reply start_core(const StartParams& params);

}  // namespace helper::hub
