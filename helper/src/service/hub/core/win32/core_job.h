#pragma once

#include <windows.h>

#include "common/win32/unique_handle.h"

namespace helper::hub {

// The Core's job: closing its last handle ends every process in it, an unhandled exception ends
// the process instead of waiting on a debugger or a dialog, and no process may leave it.
inline constexpr DWORD core_job_limits =
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;

// Ends whatever still runs in the job (exit code 1), then closes it. The close alone would do
// only while this is the last handle to the job; ending it first holds whoever else has one.
inline void end_and_close_job(HANDLE job) {
    TerminateJobObject(job, 1);
    CloseHandle(job);
}

// Owns the Core's job: dropping it ends the Core and everything the Core started.
using UniqueCoreJob = UniqueAny<HANDLE, end_and_close_job>;

}  // namespace helper::hub
