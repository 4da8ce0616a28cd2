#include "service/hub/core/win32/managed_core.h"

#include <chrono>
#include <thread>

#include "common/win32/system_error.h"
#include "service/hub/log/log.h"

namespace helper::hub {
namespace {

constexpr auto termination_deadline = std::chrono::milliseconds(1500);
constexpr auto exit_poll_interval = std::chrono::milliseconds(20);

}  // namespace

// Never destroyed: a start on the blocking pool may still hold it while the process exits.
ManagedCoreSlot& managed_core_slot() {
    static ManagedCoreSlot* const slot = new ManagedCoreSlot;
    return *slot;
}

Result<> release_managed_core(std::optional<ManagedCore>& core, const CoreReleaseCalls& calls) {
    if (!core) return {};
    const HANDLE job = core->job.get();
    const HANDLE process = core->process.get();
    // Not examined: a job whose processes have all ended has nothing to end, and a failure shows
    // as a Core that does not exit.
    calls.terminate_job(job, 1);
    const auto deadline = std::chrono::steady_clock::now() + termination_deadline;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!calls.query_job(job, JobObjectBasicAccountingInformation, &accounting,
                             sizeof(accounting), nullptr)) {
            return std::unexpected(last_system_error());
        }
        const DWORD waited = WaitForSingleObject(process, 0);
        if (waited == WAIT_FAILED) return std::unexpected(last_system_error());
        if (waited == WAIT_OBJECT_0 && accounting.ActiveProcesses == 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("Core did not exit after termination");
        }
        std::this_thread::sleep_for(exit_poll_interval);
        // Again: a process that the Core was creating as the job was ended can join it after
        // the termination has passed it by.
        calls.terminate_job(job, 1);
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process, &exit_code)) return std::unexpected(last_system_error());
    core.reset();
    return {};
}

void release_on_shutdown() {
    auto& slot = managed_core_slot();
    const std::lock_guard lock(slot.mutex);
    if (auto released = release_managed_core(slot.core); !released) {
        log_message("Helper could not stop the managed Core on shutdown: " +
                    released.error().message);
    }
}

}  // namespace helper::hub
