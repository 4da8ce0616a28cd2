#pragma once

#include <windows.h>

#include <mutex>
#include <optional>
#include <string>

#include "common/error_chain.h"
#include "common/win32/unique_handle.h"
#include "service/hub/core/win32/core_job.h"

namespace helper::hub {

// The Core process the helper manages, in its job. Disposing of it ends the job: the Core and
// whatever it started end with it.
struct ManagedCore {
    UniqueCoreJob job;
    UniqueHandle process;
    UniqueHandle thread;
    std::string session_id;
};

// MANAGED_CORE: serialises start, stop and the shutdown release. Whoever also logs takes this
// lock before the log's.
struct ManagedCoreSlot {
    std::mutex mutex;
    std::optional<ManagedCore> core;
};

ManagedCoreSlot& managed_core_slot();

// The job calls of a release. Tests replace them to see a job whose processes take a while to end
// (Wine ends them all within the termination).
struct CoreReleaseCalls {
    decltype(&TerminateJobObject) terminate_job = TerminateJobObject;
    decltype(&QueryInformationJobObject) query_job = QueryInformationJobObject;
};

// Terminates the recorded Core's job (exit code 1: the Core and the processes it started) and
// waits up to 1.5 s until the Core has ended and the job reports no active process, so that
// nothing of it still holds a port or a pipe when the next Core starts. Success empties the slot;
// on failure the record stays so that a later call tries again. The caller holds the slot's lock.
Result<> release_managed_core(std::optional<ManagedCore>& core, const CoreReleaseCalls& calls = {});

// After the server has drained: release under the lock, logging a failure while still locked.
void release_on_shutdown();

}  // namespace helper::hub
