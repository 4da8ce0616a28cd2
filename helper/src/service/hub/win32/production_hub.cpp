#include "service/hub/win32/production_hub.h"

#include "common/win32/system_error.h"
#include "service/hub/win32/managed_core.h"
#include "service/hub/win32/ping_check.h"
#include "service/hub/win32/start_operation.h"
#include "service/hub/win32/stop_operation.h"

namespace helper::hub {

HubConfig production_hub_config(AsyncRuntime& runtime,
                                std::function<void(const std::string&)> on_core_launch_failure) {
    HubConfig config;
    CoreStartSteps steps;
    steps.on_launch_failure = std::move(on_core_launch_failure);
    auto start = [steps = std::move(steps)](const StartParams& params) {
        return start_core(params, steps);
    };
    config.operations = HubOperations{ping_check, std::move(start), stop_core, release_on_shutdown};
    config.blocking_pool = &runtime.blocking();
    config.describe_system_error = [](const std::error_code& error) {
        return system_error_text(static_cast<std::uint32_t>(error.value()));
    };
    return config;
}

}  // namespace helper::hub
