#include "service/hub/server/run_service_until.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <utility>

#include "service/caller/caller_check.h"
#include "service/hub/server/bind_failure.h"
#include "service/hub/api/blocking_work.h"
#include "service/hub/server/caller_admission.h"
#include "service/hub/server/hub_server.h"
#include "service/hub/server/socket_inheritance.h"

namespace helper::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Connections the system completes before the hub accepts them. A flood of connections that
// outruns the accept loop fills this queue, and past it the system drops new connections' first
// packets: the host's next connection would then wait for its client to send again, a second and
// more later. A long queue keeps it in line instead. Windows caps a plain number at 200;
// SOMAXCONN_HINT(n), which is -n, asks for n.
#if defined(_WIN32)
constexpr int listen_backlog = -1024;
#else
constexpr int listen_backlog = 1024;
#endif

// No SO_REUSEADDR: a port that another process holds must fail to bind, and since Windows
// Server 2003 no other account's socket can bind the port while the hub holds it. Nor
// SO_EXCLUSIVEADDRUSE: it keeps the port from being bound again while connections the last
// listener accepted are still closing (TIME_WAIT lasts minutes), so a restart or an upgrade right
// after use would fail; docs/attack-surface.md weighs the two.
boost::system::error_code open_listener(tcp::acceptor& listener, const tcp::endpoint& endpoint) {
    boost::system::error_code ec;
    listener.open(endpoint.protocol(), ec);
    if (ec) return ec;
    if (const auto inheritance = make_non_inheritable(listener.native_handle())) {
        return {inheritance.value(), boost::system::system_category()};
    }
    listener.bind(endpoint, ec);
    if (ec) return ec;
    listener.listen(listen_backlog, ec);
    return ec;
}

std::string describe(const HubConfig& config, const boost::system::error_code& ec) {
    const std::error_code standard(ec.value(), std::system_category());
    if (config.describe_system_error) return config.describe_system_error(standard);
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string describe_bind(const HubConfig& config, const boost::system::error_code& ec) {
    std::optional<caller::PortHolder> holder;
    const auto& wanted = config.endpoint;
    if (config.caller_check && wanted.address().is_v4()) {
        holder =
            config.caller_check->port_holder({wanted.address().to_v4().to_uint(), wanted.port()});
    }
    return describe_bind_failure(ec, wanted.port(), holder, config.administered_reservation,
                                 describe(config, ec));
}

// After every connection has closed, the release takes the managed Core's lock like start and
// stop: it runs on their lane, once the one in progress has ended.
template <class Token>
auto async_release_core(BlockingWork& work, const HubOperations& operations, Token&& token) {
    return asio::async_initiate<Token, void()>(
        [&work, &operations](auto handler) {
            auto executor = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            work.release(
                [&operations] {
                    if (operations.release_on_shutdown) operations.release_on_shutdown();
                },
                [executor, shared] { asio::post(executor, [shared] { std::move(*shared)(); }); });
        },
        token);
}

}  // namespace

asio::awaitable<Result<>> run_service_until(HubConfig config, OnReady on_ready, Shutdown shutdown) {
    const auto loop = co_await asio::this_coro::executor;
    tcp::acceptor listener(loop);
    if (const auto ec = open_listener(listener, config.endpoint)) {
        co_return fail("bind helper server: " + describe_bind(config, ec));
    }
    boost::system::error_code ignored;
    const auto bound = listener.local_endpoint(ignored);
    auto caller_admission =
        make_caller_admission(config.caller_check, bound, *config.blocking_pool, loop);
    if (config.on_listening) config.on_listening(bound);
    if (auto ready = std::move(on_ready)(); !ready)
        co_return std::unexpected(std::move(ready.error()));

    BlockingWork work(config.operations, *config.blocking_pool,
                      {config.limits.max_running_pings, config.limits.max_waiting_core_operations});
    co_await serve_until_shutdown(std::move(listener), config, work, caller_admission,
                                  std::move(shutdown));
    if (caller_admission) co_await caller_admission->finish();
    co_await async_release_core(work, config.operations, asio::use_awaitable);
    co_return Result<>{};
}

}  // namespace helper::hub
