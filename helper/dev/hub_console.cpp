// Runs the hub outside the service manager, for development and end-to-end tests. Prints one
// ready line on standard output once it serves on 127.0.0.1:47890; shuts down gracefully (drain,
// then Core release) on Ctrl+C or when standard input reaches its end, so a test can stop it by
// closing the pipe.
//
// Options, for tests; the service itself never runs this way:
// - `--test-caller-image FILE` stages connection owners on a system that reports none: every
//   caller is a process whose image path is the first line of FILE (see StagedOwnerSystem).
// - `--stop-grace-ms=N` gives requests in flight N ms to finish once the stop has begun, instead
//   of the service's own grace: for tests of the stop that must not race a hash.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/win32/executable_path.h"
#include "common/win32/text.h"
#include "service/caller/caller_check.h"
#include "service/caller/win32/testing/staged_owner_system.h"
#include "service/caller/win32/windows_caller_check.h"
#include "service/hub/server/run_service_until.h"
#include "service/hub/runtime/runtime.h"
#include "service/hub/win32/production_hub.h"
#include "service/windows/command_line.h"
#include "service/windows/error_report.h"
#include "service/windows/stop_signal.h"

namespace {

// Reached from the console's control thread and the standard-input thread, which may still run
// while the process exits: never destroyed.
struct StopRequests {
    std::mutex mutex;
    std::optional<helper::service::StopSender> sender;
};

StopRequests& stop_requests() {
    static StopRequests* const requests = new StopRequests;
    return *requests;
}

void request_stop() {
    auto& requests = stop_requests();
    const std::lock_guard lock(requests.mutex);
    if (requests.sender) requests.sender->set();
}

BOOL WINAPI on_console_control(DWORD) {
    request_stop();
    return TRUE;
}

// End of file, a broken pipe or any read error all mean nobody will tell us to stop otherwise.
void watch_standard_input() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
    }
    request_stop();
}

boost::asio::awaitable<void> wait_for_stop(helper::service::StopReceiver receiver) {
    co_await receiver.wait();
}

helper::Result<> announce_ready() {
    std::fputs("helper hub ready on 127.0.0.1:47890\n", stdout);
    std::fflush(stdout);
    return {};
}

std::string executable_path_utf8() {
    const auto path = helper::current_executable_path();
    return path ? helper::utf16_to_utf8_lossy(*path) : std::string();
}

struct Options {
    std::optional<std::string> staged_caller_file;
    std::optional<std::chrono::milliseconds> stop_grace;
};

helper::Result<Options> options() {
    const auto arguments = helper::service::split_command_line(
        helper::utf16_to_utf8_lossy(GetCommandLineW()), executable_path_utf8);
    constexpr std::string_view grace_option = "--stop-grace-ms=";
    Options parsed;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--test-caller-image" && i + 1 < arguments.size()) {
            parsed.staged_caller_file = arguments[++i];
        } else if (argument.starts_with(grace_option)) {
            parsed.stop_grace =
                std::chrono::milliseconds(std::stoul(std::string(argument.substr(grace_option.size()))));
        } else {
            return helper::fail(
                "usage: hub-console [--test-caller-image FILE] [--stop-grace-ms=N]");
        }
    }
    return parsed;
}

helper::Result<helper::hub::HubConfig> hub_config(helper::hub::AsyncRuntime& runtime) {
    const auto chosen = options();
    if (!chosen) return std::unexpected(chosen.error());
    auto config = helper::hub::production_hub_config(runtime);
    if (chosen->stop_grace) config.limits.stop_grace = *chosen->stop_grace;
    if (chosen->staged_caller_file) {
        config.caller_check = std::make_shared<helper::caller::CallerCheck>(
            std::make_unique<helper::caller::testing::StagedOwnerSystem>(
                config.endpoint.port(),
                std::filesystem::path(helper::utf8_to_utf16(*chosen->staged_caller_file))),
            helper::caller::this_executable());
    }
    return config;
}

}  // namespace

int main() {
    auto signal = helper::service::StopSignal::create();
    {
        auto& requests = stop_requests();
        const std::lock_guard lock(requests.mutex);
        requests.sender.emplace(std::move(signal.sender));
    }
    SetConsoleCtrlHandler(on_console_control, TRUE);
    std::thread(watch_standard_input).detach();

    // Never destroyed: on Windows the event loop's teardown waits for every overlapped operation
    // still pending, and under Wine a pending read completes only once its socket is shut down or
    // its peer closes, so anything left open would hold the process for as long as a peer likes.
    // The service's process ends when its dispatcher returns, whatever its runtime still holds;
    // this one ends the same way once the hub has stopped and every worker has left.
    auto* const runtime = new helper::hub::AsyncRuntime;
    helper::Result<> result;
    try {
        auto config = hub_config(*runtime);
        if (config) {
            result = runtime->block_on(helper::hub::run_service_until(
                std::move(*config), announce_ready, wait_for_stop(std::move(signal.receiver))));
        } else {
            result = std::unexpected(std::move(config.error()));
        }
    } catch (const std::exception& e) {
        result = helper::fail(e.what());
    }
    runtime->stop_and_join();
    if (!result) {
        std::fputs(helper::service::render_error_report(result.error()).c_str(), stderr);
        std::fflush(stderr);
        return 1;
    }
    return 0;
}
