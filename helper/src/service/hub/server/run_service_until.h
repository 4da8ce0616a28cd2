#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "common/error_chain.h"
#include "service/hub/api/operations.h"
#include "service/hub/http/server_limits.h"
#include "service/hub/runtime/blocking_pool.h"
#include "service/hub/server/hub_port.h"

namespace helper::caller {
class CallerCheck;
}

namespace helper::hub {

struct HubConfig {
    HubOperations operations;
    BlockingPool* blocking_pool = nullptr;
    boost::asio::ip::tcp::endpoint endpoint{boost::asio::ip::make_address_v4("127.0.0.1"),
                                            hub_port};
    ServerLimits limits;
    // Renders a system error as the text of the error ("... (os error N)").
    std::function<std::string(const std::error_code&)> describe_system_error;
    // Who may call, checked on each connection, and who holds a port that cannot be bound. None:
    // every caller is served.
    std::shared_ptr<caller::CallerCheck> caller_check;
    // Whether the system reports an administered reservation of a port that cannot be bound.
    // None: the bind error does not say.
    std::function<bool(std::uint16_t port)> administered_reservation;
    // Told the bound address right before `on_ready`: a caller that binds port 0 learns its port.
    std::function<void(const boost::asio::ip::tcp::endpoint&)> on_listening;
};

using OnReady = std::function<Result<>()>;
using Shutdown = boost::asio::awaitable<void>;

// Binds the listener, calls `on_ready` once, serves until `shutdown` completes, drains every
// open connection, then releases the managed Core. Fails only before serving: the bind error,
// or the error of `on_ready`.
boost::asio::awaitable<Result<>> run_service_until(HubConfig config, OnReady on_ready,
                                                   Shutdown shutdown);

}  // namespace helper::hub
