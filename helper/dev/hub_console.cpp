// Runs the hub outside the service manager, for development and end-to-end tests. Prints one
// ready line on standard output once it serves on 127.0.0.1:47890; shuts down gracefully (drain,
// then Core release) on Ctrl+C or when standard input reaches its end, so a test can stop it by
// closing the pipe. `--stop-grace-ms=N` gives requests in flight N ms to finish once the stop has
// begun, instead of the service's own grace: for tests of the stop that must not race a hash.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "service/hub/run_service_until.h"
#include "service/hub/runtime.h"
#include "service/hub/win32/production_hub.h"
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

void abandon_stop_waits() {
    auto& requests = stop_requests();
    const std::lock_guard lock(requests.mutex);
    if (requests.sender) requests.sender->abandon_waits();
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

// The grace of `--stop-grace-ms=N` among the arguments, if given.
std::optional<std::chrono::milliseconds> stop_grace_argument(int argc, wchar_t** argv) {
    constexpr std::wstring_view option = L"--stop-grace-ms=";
    for (int i = 1; i < argc; ++i) {
        const std::wstring_view argument = argv[i];
        if (argument.starts_with(option)) {
            return std::chrono::milliseconds(std::wcstoul(argv[i] + option.size(), nullptr, 10));
        }
    }
    return std::nullopt;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    auto signal = helper::service::StopSignal::create();
    {
        auto& requests = stop_requests();
        const std::lock_guard lock(requests.mutex);
        requests.sender.emplace(std::move(signal.sender));
    }
    SetConsoleCtrlHandler(on_console_control, TRUE);
    std::thread(watch_standard_input).detach();

    helper::Result<> result;
    {
        helper::hub::AsyncRuntime runtime;
        auto config = helper::hub::production_hub_config(runtime);
        if (const auto grace = stop_grace_argument(argc, argv)) config.limits.stop_grace = *grace;
        try {
            result = runtime.block_on(helper::hub::run_service_until(
                std::move(config), announce_ready, wait_for_stop(std::move(signal.receiver))));
        } catch (const std::exception& e) {
            result = helper::fail(e.what());
        }
        // A failed hub can leave its stop wait behind: dropped once nothing runs, before the
        // runtime whose teardown would wait for it.
        runtime.stop_and_join();
        abandon_stop_waits();
    }
    if (!result) {
        std::fputs(helper::service::render_error_report(result.error()).c_str(), stderr);
        std::fflush(stderr);
        return 1;
    }
    return 0;
}
