#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "common/error_chain.h"
#include "common/win32/unique_handle.h"
#include "service/hub/api/reply.h"
#include "service/hub/api/requests.h"
#include "service/hub/core/win32/core_launch.h"
#include "service/hub/core/win32/core_stderr_reader.h"

namespace helper::hub {

// What a start uses beyond its request. The service hears of each failed launch (for its Event
// Log); tests replace the launch's calls and the reader to fail them.
struct CoreStartSteps {
    CoreLaunchCalls launch;
    std::function<Result<>(UniqueHandle)> start_reader = start_core_stderr_reader;
    std::function<void(const std::string&)> on_launch_failure;
    // Set once the stop's grace is over: the Core's hash stops and the start fails its
    // verification. Null: never.
    const std::atomic<bool>* interrupted = nullptr;
};

// POST /start: ends any managed Core, verifies and launches NimbrelCore.exe beside the helper,
// starts its standard-error reader and records it under the request's session ID. Blocks for up
// to seconds; runs on the blocking pool.
Reply start_core(const StartParams& params, const CoreStartSteps& steps = {});

}  // namespace helper::hub
