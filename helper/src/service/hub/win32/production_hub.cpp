#include "service/hub/win32/production_hub.h"

#include <atomic>
#include <memory>

#include "common/win32/system_error.h"
#include "service/hub/win32/managed_core.h"
#include "service/hub/win32/ping_check.h"
#include "service/hub/win32/start_operation.h"
#include "service/hub/win32/stop_operation.h"

namespace helper::hub {

namespace {

// What the operations share for the life of the hub.
struct CoreChecks {
    CoreDigestCache digests;
    std::atomic<bool> interrupted{false};
};

}  // namespace

HubConfig production_hub_config(AsyncRuntime& runtime,
                                std::function<void(const std::string&)> on_core_launch_failure) {
    const auto checks = std::make_shared<CoreChecks>();
    HubConfig config;
    CoreStartSteps steps;
    steps.on_launch_failure = std::move(on_core_launch_failure);
    steps.interrupted = &checks->interrupted;
    config.operations.ping = [checks](const PingParams& params) {
        return ping_check(params, checks->digests, checks->interrupted);
    };
    // The steps point into `checks`, which the lambda keeps alive with them.
    config.operations.start = [checks, steps = std::move(steps)](const StartParams& params) {
        return start_core(params, steps);
    };
    config.operations.stop = stop_core;
    config.operations.release_on_shutdown = release_on_shutdown;
    config.operations.interrupt = [checks] { checks->interrupted = true; };
    config.blocking_pool = &runtime.blocking();
    config.describe_system_error = [](const std::error_code& error) {
        return system_error_text(static_cast<std::uint32_t>(error.value()));
    };
    return config;
}

}  // namespace helper::hub
