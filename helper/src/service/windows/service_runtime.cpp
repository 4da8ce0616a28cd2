#include "service/windows/service_runtime.h"

#include <atomic>
#include <exception>
#include <utility>

#include "service/windows/error_report.h"
#include "service/windows/service_controls.h"

namespace helper::service {
namespace {

ErrorChain system_failure(ServiceHost& host, std::string step, std::uint32_t code) {
    return ErrorChain{std::move(step), {host.describe_error(code)}};
}

// How far the service came, which decides its failure class and its event.
enum class Progress { starting, ready_report_failed, running };

ServiceFailure failure_class(Progress progress, bool hub_threw) {
    if (hub_threw || progress == Progress::running) return ServiceFailure::hub;
    if (progress == Progress::ready_report_failed) return ServiceFailure::ready_report;
    // Before it is ready the hub fails only when it cannot open its listener.
    return ServiceFailure::bind;
}

// Writes the failure to the Event Log as the command line would show it, and returns it.
std::unexpected<ErrorChain> logged_failure(ServiceEventLog& events, ServiceEvent event,
                                           ErrorChain error) {
    std::string text = render_error_report(error);
    if (text.ends_with('\n')) text.pop_back();
    events.report(event, text);
    return std::unexpected(std::move(error));
}

hub::OnReady on_ready(ServiceHost& host, std::atomic<Progress>& progress) {
    return [&host, &progress]() -> Result<> {
        if (const auto reported = host.report_status(running_row); !reported) {
            progress = Progress::ready_report_failed;
            return std::unexpected(
                system_failure(host, "report helper service running", reported.error()));
        }
        progress = Progress::running;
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
                      StopReceiver receiver, std::atomic<Progress>& progress, bool& threw) {
    try {
        return runtime.block_on(
            run_hub(runtime, on_ready(host, progress), shutdown(std::move(receiver), host)));
    } catch (const std::exception& e) {
        threw = true;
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

Result<> run_service(ServiceHost& host, ServiceEventLog& events, ControlHandlerState& state,
                     const RuntimeFactory& create_runtime, const HubRun& run_hub) {
    auto signal = StopSignal::create();
    state.stop = std::move(signal.sender);

    if (const auto registered = host.register_control_handler(state); !registered) {
        return logged_failure(
            events, ServiceEvent::start_failed,
            system_failure(host, "register helper service control handler", registered.error()));
    }
    if (const auto reported_start = host.report_status(starting_row); !reported_start) {
        return logged_failure(
            events, ServiceEvent::start_failed,
            system_failure(host, "report helper service startup", reported_start.error()));
    }

    auto runtime = create_runtime();
    if (!runtime) {
        auto failed = logged_failure(events, ServiceEvent::start_failed,
                                     std::move(runtime.error()).wrap("create helper runtime"));
        (void)host.report_status(failed_row(ServiceFailure::runtime));
        return failed;
    }

    std::atomic<Progress> progress = Progress::starting;
    bool hub_threw = false;
    const Result<> run =
        block_on_hub(**runtime, run_hub, host, std::move(signal.receiver), progress, hub_threw);
    // The event goes out before the stopped row: once that is reported, the service manager may
    // end the process at any time.
    Result<> outcome;
    ServiceStatusRow last_row = stopped_row;
    if (!run) {
        const bool ran = progress == Progress::running;
        outcome = logged_failure(events,
                                 ran ? ServiceEvent::stopped_on_error : ServiceEvent::start_failed,
                                 ErrorChain(run.error()).wrap("run helper service"));
        last_row = failed_row(failure_class(progress, hub_threw));
    }
    const auto reported_stop = host.report_status(last_row);
    if (run && !reported_stop) {
        outcome = logged_failure(
            events, ServiceEvent::stopped_on_error,
            system_failure(host, "report helper service stopped", reported_stop.error()));
    }
    (*runtime)->stop_and_join();  // the blocking pool ends only after the stopped row is out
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
