#include "service/windows/service_runtime.h"

#include <exception>
#include <utility>

#include "service/windows/service_controls.h"

namespace helper::service {
namespace {

ErrorChain system_failure(ServiceHost& host, std::string step, std::uint32_t code) {
    return ErrorChain{std::move(step), {host.describe_error(code)}};
}

hub::OnReady on_ready(ServiceHost& host) {
    return [&host]() -> Result<> {
        if (const auto reported = host.report_status(running_row); !reported) {
            return std::unexpected(
                system_failure(host, "report helper service running", reported.error()));
        }
        return {};
    };
}

// Completes once the stop is requested (or can no longer be): reports stopping, then lets go of
// the receiving side so later stop requests are no-ops.
hub::Shutdown shutdown(StopReceiver receiver, ServiceHost& host) {
    co_await receiver.wait();
    (void)host.report_status(stopping_row);
    receiver.release();
}

// An exception escaping the hub would end the process without a stopped row.
Result<> block_on_hub(hub::AsyncRuntime& runtime, const HubRun& run_hub, ServiceHost& host,
                      StopReceiver receiver) {
    try {
        return runtime.block_on(
            run_hub(runtime, on_ready(host), shutdown(std::move(receiver), host)));
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace

std::uint32_t answer_service_control(ControlHandlerState& state, std::uint32_t control) {
    switch (control) {
        case service_control_stop:
            state.stop.set();
            return no_error;
        case service_control_interrogate:
            return no_error;
        default:
            return error_call_not_implemented;
    }
}

Result<> run_service(ServiceHost& host, ControlHandlerState& state,
                     const RuntimeFactory& create_runtime, const HubRun& run_hub) {
    auto signal = StopSignal::create();
    state.stop = std::move(signal.sender);

    if (const auto registered = host.register_control_handler(state); !registered) {
        return std::unexpected(
            system_failure(host, "register helper service control handler", registered.error()));
    }
    if (const auto reported = host.report_status(starting_row); !reported) {
        return std::unexpected(
            system_failure(host, "report helper service startup", reported.error()));
    }

    auto runtime = create_runtime();
    if (!runtime) {
        (void)host.report_status(stopped_row(true));
        return std::unexpected(std::move(runtime.error()).wrap("create helper runtime"));
    }

    const Result<> run = block_on_hub(**runtime, run_hub, host, std::move(signal.receiver));
    Result<> outcome;
    const auto reported = host.report_status(stopped_row(!run));
    if (!run) {
        outcome = std::unexpected(ErrorChain(run.error()).wrap("run helper service"));
    } else if (!reported) {
        outcome = std::unexpected(
            system_failure(host, "report helper service stopped", reported.error()));
    }
    (*runtime)->stop_and_join();  // the workers end only after the stopped row is out
    // A failed hub can leave its stop wait behind, even one that a worker registered while the
    // loop was stopping. Nothing runs any more, so it is dropped now, before the loop whose
    // teardown would wait for it forever.
    state.stop.abandon_waits();
    runtime->reset();
    return outcome;
}

Result<std::unique_ptr<hub::AsyncRuntime>> create_service_runtime() {
    try {
        return std::make_unique<hub::AsyncRuntime>(hub::AsyncRuntime::default_worker_count());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace helper::service
