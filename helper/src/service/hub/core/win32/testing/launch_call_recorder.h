#pragma once

// Launch calls that pass through to the system and note what they were given, one of which can
// be made to fail instead. Wine reads no job limits back, so the flags are checked here.

#include <windows.h>

#include <string>
#include <vector>

#include "common/win32/unique_handle.h"
#include "service/hub/core/win32/core_launch.h"

namespace helper::hub::testing {

// The step names, in the order a launch takes them.
inline const std::vector<std::string> launch_steps{"create job", "set job limits", "create process",
                                                   "assign to job", "resume"};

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

    std::vector<std::string> steps;
    JOBOBJECTINFOCLASS job_information_class{};
    DWORD job_limit_flags = 0;
    BOOL inherit_handles = FALSE;
    DWORD creation_flags = 0;
    UniqueHandle process;  // a copy of the created process's handle, to watch it end

    // For the calls: notes the step and answers whether it is the one to fail.
    bool take(const char* step);

private:
    std::string failing_step_;
    DWORD failing_code_ = 0;
};

}  // namespace helper::hub::testing
