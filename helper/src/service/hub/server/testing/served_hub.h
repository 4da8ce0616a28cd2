#pragma once

// A hub served on a free loopback port with fake operations, for the server's end-to-end tests.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>

#include "service/caller/caller_check.h"
#include "service/hub/server/run_service_until.h"
#include "service/hub/runtime/runtime.h"
#include "service/hub/api/testing/event_log.h"
#include "service/hub/http/testing/loopback.h"
#include "service/hub/api/testing/recording_operations.h"
#include "service/hub/http/testing/small_limits.h"

namespace helper::hub::testing {

// Completes once `flag` is set.
inline Shutdown shutdown_when(std::shared_ptr<std::atomic<bool>> flag) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!flag->load()) {
        timer.expires_after(5ms);
        error_code ignored;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

class ServedHub {
public:
    // Operations left empty are filled with recording ones. Without a caller check every caller
    // is served. `start_thread` starts the blocking pool's threads (std::thread by default).
    explicit ServedHub(ServerLimits limits = small_body_limits(), HubOperations operations = {},
                       std::shared_ptr<caller::CallerCheck> caller_check = nullptr,
                       BlockingPool::StartThread start_thread = {})
        : pool_(4, std::chrono::seconds(10), std::move(start_thread)) {
        const HubOperations recording = recording_operations(events_);
        if (!operations.ping) operations.ping = recording.ping;
        if (!operations.start) operations.start = recording.start;
        if (!operations.stop) operations.stop = recording.stop;
        if (!operations.release_on_shutdown) {
            operations.release_on_shutdown = recording.release_on_shutdown;
        }
        // Port 0: the system picks a free port while binding, and the hub tells which.
        HubConfig config;
        config.operations = std::move(operations);
        config.blocking_pool = &pool_;
        config.endpoint = any_loopback_port;
        config.limits = limits;
        config.caller_check = std::move(caller_check);
        config.on_listening = [this](const tcp::endpoint& bound) { port_ = bound.port(); };
        auto ready = std::make_shared<std::promise<void>>();
        auto ready_future = ready->get_future();
        // The runtime serves on the thread that waits for it: that one is the test's own.
        result_ = std::async(std::launch::async, [this, config = std::move(config), ready] {
            return runtime_.block_on(run_service_until(
                config,
                [ready] {
                    ready->set_value();
                    return Result<>{};
                },
                shutdown_when(shutdown_requested_)));
        });
        ready_future.wait_for(5s);  // port_ is written before ready, read only after it
    }

    ~ServedHub() {
        request_shutdown();
        wait_result();
        pool_.join();  // its work posts to the runtime's loop
    }

    std::uint16_t port() const { return port_; }
    EventLog& events() { return events_; }
    void request_shutdown() { shutdown_requested_->store(true); }

    std::optional<Result<>> wait_result(std::chrono::milliseconds timeout = 10s) {
        if (!finished_ && result_.valid() &&
            result_.wait_for(timeout) == std::future_status::ready) {
            finished_ = result_.get();
        }
        return finished_;
    }

private:
    EventLog events_;
    BlockingPool pool_;
    AsyncRuntime runtime_{2, 1};
    std::uint16_t port_ = 0;
    std::shared_ptr<std::atomic<bool>> shutdown_requested_ = std::make_shared<std::atomic<bool>>();
    std::future<Result<>> result_;
    std::optional<Result<>> finished_;
};

}  // namespace helper::hub::testing
