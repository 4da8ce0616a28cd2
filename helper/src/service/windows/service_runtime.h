#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/call_result.h"
#include "common/error_chain.h"
#include "service/hub/server/run_service_until.h"
#include "service/hub/runtime/runtime.h"
#include "service/windows/service_events.h"
#include "service/windows/service_status.h"
#include "service/windows/stop_signal.h"

namespace helper::service {

// What the control handler needs; it stays valid until the service entry has returned, so a
// late control is still answered safely.
struct ControlHandlerState {
    StopSender stop;
};

// The control handler's answers, as the SDK numbers them (pinned in
// win32/windows_service_runtime.cpp).
inline constexpr std::uint32_t no_error = 0;
inline constexpr std::uint32_t error_call_not_implemented = 120;

// The control handler's work: a stop request sets the stop signal, an interrogation is answered,
// everything else is not implemented. Never blocks and never reports a status.
std::uint32_t answer_service_control(ControlHandlerState& state, std::uint32_t control);

// The service manager's side of the service's own status protocol.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    // Registers the control handler with `state` as its context.
    virtual CallResult<> register_control_handler(ControlHandlerState& state) = 0;
    virtual CallResult<> report_status(const ServiceStatusRow& row) = 0;
    // The text of a Windows error code: the system's message, then " (os error N)".
    virtual std::string describe_error(std::uint32_t code) = 0;
};

using RuntimeFactory = std::function<Result<std::unique_ptr<hub::AsyncRuntime>>()>;
using HubRun = std::function<boost::asio::awaitable<Result<>>(hub::AsyncRuntime&, hub::OnReady,
                                                              hub::Shutdown)>;

// The service's life: starting row, runtime, the hub until it returns, stopped row, runtime torn
// down. The stop request reaches the hub through `shutdown`, the hub's readiness through
// `on_ready`. A run that fails ends with ERROR_SERVICE_SPECIFIC_ERROR and its failure class
// (service_status.h), and writes its error to `events` first: as a start that failed if the
// service never ran, else as a stop on an error.
Result<> run_service(ServiceHost& host, ServiceEventLog& events, ControlHandlerState& state,
                     const RuntimeFactory& create_runtime, const HubRun& run_hub);

// The runtime the service uses: one worker per logical processor and a blocking pool.
Result<std::unique_ptr<hub::AsyncRuntime>> create_service_runtime();

}  // namespace helper::service
