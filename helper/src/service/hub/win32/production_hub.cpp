#include "service/hub/win32/production_hub.h"

#include <atomic>
#include <memory>

#include "common/win32/system_error.h"
#include "service/caller/win32/windows_caller_check.h"
#include "service/caller/windows_paths.h"
#include "service/hub/core/win32/core_file.h"
#include "service/hub/core/win32/managed_core.h"
#include "service/hub/core/win32/ping_check.h"
#include "service/hub/core/win32/start_operation.h"
#include "service/hub/core/win32/stop_operation.h"

namespace helper::hub {
namespace {

constexpr bool same_text(std::u16string_view a, const wchar_t* b) {
    for (const char16_t c : a) {
        if (*b == L'\0' || static_cast<char16_t>(*b) != c) return false;
        ++b;
    }
    return *b == L'\0';
}
// The caller check refuses the Core by the name that the Core operations launch it under.
static_assert(same_text(caller::core_file_name, core_file_name));

}  // namespace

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
    config.caller_check = caller::make_windows_caller_check();
    config.describe_system_error = [](const std::error_code& error) {
        return system_error_text(static_cast<std::uint32_t>(error.value()));
    };
    return config;
}

}  // namespace helper::hub
