#pragma once

#include <atomic>

#include "service/hub/reply.h"
#include "service/hub/requests.h"

namespace helper::hub {

// POST /start: ends any managed Core, verifies and launches NimbrelCore.exe beside the helper,
// starts its standard-error reader and records it under the request's session ID. Blocks for up
// to seconds; runs on the blocking pool. When `interrupted` becomes true, the Core's hash stops
// and the start fails its verification.
Reply start_core(const StartParams& params, const std::atomic<bool>& interrupted);

}  // namespace helper::hub
