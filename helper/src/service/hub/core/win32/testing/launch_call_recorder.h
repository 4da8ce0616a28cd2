#pragma once

// Launch calls that pass through to the system and note what they were given, one of which can
// be made to fail instead. Wine reads no job limits back, so the flags are checked here.

#include <windows.h>

#include <string>
#include <vector>

#include "common/win32/unique_handle.h"
#include "service/hub/core/win32/core_launch.h"

namespace helper::hub::testing {

// The step names, in the order a launch takes them: with the job list at creation, and where the
// system refuses the job list and the Core enters its job after creation.
inline const std::vector<std::string> launch_steps{"create job", "set job limits", "list handles",
                                                   "list job", "create process"};
inline const std::vector<std::string> launch_steps_without_job_list{
    "create job",     "set job limits", "list handles", "list job",
    "create process", "assign to job",  "resume"};

// What the recorder throws where the helper "dies": the launch unwinds and closes its handles, as
// the system closes a process's handles when it ends.
struct HelperDied {};

// One recorder at a time: its calls reach it through a global, as plain function pointers must.
class LaunchCallRecorder {
public:
    LaunchCallRecorder();
    ~LaunchCallRecorder();
    LaunchCallRecorder(const LaunchCallRecorder&) = delete;
    LaunchCallRecorder& operator=(const LaunchCallRecorder&) = delete;

    CoreLaunchCalls calls() const;
    // The step fails with `code` as its last error, without reaching the system.
    void fail(std::string step, DWORD code);
    // The job list is refused (ERROR_NOT_SUPPORTED), as it is before Windows 10.
    bool refuse_job_list = false;
    // The helper dies (HelperDied is thrown) right after the system has created the process.
    bool die_after_creation = false;

    std::vector<std::string> steps;
    JOBOBJECTINFOCLASS job_information_class{};
    DWORD job_limit_flags = 0;
    BOOL inherit_handles = FALSE;
    DWORD creation_flags = 0;
    UniqueHandle process;  // a copy of the created process's handle, to watch it end
    UniqueHandle thread;   // and of its first thread, to see whether it is suspended

    // For the calls: notes the step and answers whether it is the one to fail.
    bool take(const char* step);

private:
    std::string failing_step_;
    DWORD failing_code_ = 0;
};

}  // namespace helper::hub::testing
