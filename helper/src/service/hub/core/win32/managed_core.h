#pragma once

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

// Terminates the recorded Core's job (exit code 1: the Core and the processes it started) and
// waits up to 1.5 s for the Core to end. Success empties the slot; on failure the record stays so
// that a later call tries again. The caller holds the slot's lock.
Result<> release_managed_core(std::optional<ManagedCore>& core);

// After the server has drained: release under the lock, logging a failure while still locked.
void release_on_shutdown();

}  // namespace helper::hub
