#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error_chain.h"
#include "common/win32/unique_handle.h"
#include "service/hub/core/win32/core_job.h"

namespace helper::hub {

struct LaunchedCore {
    UniqueCoreJob job;  // dropping it, by an error or an exception, ends the Core
    UniqueHandle process;
    UniqueHandle thread;
    DWORD pid = 0;
    UniqueHandle stderr_read;  // the read end of the Core's standard-error pipe
};

// PROC_THREAD_ATTRIBUTE_JOB_LIST: attribute 13, input only, since Windows 10. Older SDK headers
// lack the name; where a header has it, the two agree.
inline constexpr DWORD_PTR job_list_attribute = 0x0002000D;
#ifdef PROC_THREAD_ATTRIBUTE_JOB_LIST
static_assert(job_list_attribute == PROC_THREAD_ATTRIBUTE_JOB_LIST);
#endif

// The system calls of a launch. Tests replace some of them, to fail a step, to refuse the job
// list as an older system does, or to see what a step was given (Wine reads no job limits back).
struct CoreLaunchCalls {
    decltype(&CreateJobObjectW) create_job = CreateJobObjectW;
    decltype(&SetInformationJobObject) set_job_information = SetInformationJobObject;
    decltype(&UpdateProcThreadAttribute) update_attribute = UpdateProcThreadAttribute;
    decltype(&CreateProcessW) create_process = CreateProcessW;
    decltype(&AssignProcessToJobObject) assign_to_job = AssignProcessToJobObject;
    decltype(&ResumeThread) resume_thread = ResumeThread;
};

// Starts the Core with the pipe address as its only argument, in `directory`, with the helper's
// environment, standard input and output, and a new pipe as standard error. The Core inherits
// its three standard handles and nothing else (no listener, no client connection). It is created
// in a job of its own (core_job.h), so neither it nor anything it starts ever runs outside that
// job, and no moment exists in which a helper that dies would leave it outside. Where the system
// refuses the job list (before Windows 10), it is created suspended and runs only once it has been
// put in the job; a helper that dies in between leaves it suspended, outside any job.
Result<LaunchedCore> launch_core(const std::wstring& core_path, const std::wstring& directory,
                                 std::string_view address, const CoreLaunchCalls& calls = {});

}  // namespace helper::hub
