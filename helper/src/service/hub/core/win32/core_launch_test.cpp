#include "service/hub/core/win32/core_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/win32/system_error.h"
#include "service/hub/core/win32/core_file.h"
#include "service/hub/core/win32/testing/launch_call_recorder.h"
#include "service/hub/core/win32/testing/stand_in_core.h"

namespace helper::hub {
namespace {

const std::string address = "\\\\.\\pipe\\NimbrelCore_0123456789abcdef0123456789abcdef";

class CoreLaunch : public testing::StandInCoreTest {
protected:
    Result<LaunchedCore> launch(const testing::LaunchCallRecorder& recorder) {
        return launch_core(core_, directory_of(core_), address, recorder.calls());
    }
};

bool in_job(HANDLE process, HANDLE job) {
    BOOL inside = FALSE;
    return IsProcessInJob(process, job, &inside) && inside;
}

TEST_F(CoreLaunch, TheCoreRunsOnlyOnceItIsInItsOwnJobAndWhatItStartsStaysThere) {
    testing::write_stand_in_script("child\n");
    testing::LaunchCallRecorder recorder;
    auto launched = launch(recorder);
    ASSERT_TRUE(launched) << launched.error().message;

    EXPECT_EQ(recorder.steps, testing::launch_steps);
    EXPECT_EQ(recorder.job_information_class, JobObjectExtendedLimitInformation);
    EXPECT_EQ(recorder.job_limit_flags,
              static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                 JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION))
        << "no breakaway, no other limit";
    EXPECT_EQ(recorder.creation_flags,
              static_cast<DWORD>(CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT));
    EXPECT_TRUE(recorder.inherit_handles) << "the handle list names what is inherited";
    EXPECT_TRUE(in_job(launched->process.get(), launched->job.get()));

    const auto child_pid = testing::wait_for_stand_in_call("child");
    ASSERT_TRUE(child_pid);
    // Wine's IsProcessInJob wants the full query right, not the limited one.
    const UniqueHandle child(
        OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, *child_pid));
    ASSERT_TRUE(child);
    EXPECT_TRUE(in_job(child.get(), launched->job.get()));
    EXPECT_EQ(testing::stand_in_calls().front(), std::make_pair(launched->pid, address));
}

// Each step fails in turn: its error is the launch's, and no Core is left, nor did one run
// (a Core that ran would have recorded its start).
TEST_F(CoreLaunch, EachFailingStepReportsItsErrorAndLeavesNoCore) {
    const DWORD code = ERROR_NO_SYSTEM_RESOURCES;
    for (std::size_t failing = 0; failing < testing::launch_steps.size(); ++failing) {
        const std::string& step = testing::launch_steps[failing];
        SCOPED_TRACE(step);
        testing::LaunchCallRecorder recorder;
        recorder.fail(step, code);
        {
            const auto launched = launch(recorder);
            ASSERT_FALSE(launched);
            EXPECT_EQ(launched.error(), system_error(code));
        }
        const std::vector<std::string> taken(testing::launch_steps.begin(),
                                             testing::launch_steps.begin() + failing + 1);
        EXPECT_EQ(recorder.steps, taken);
        if (recorder.process) {
            EXPECT_EQ(WaitForSingleObject(recorder.process.get(), 5000), WAIT_OBJECT_0);
        }
        EXPECT_TRUE(testing::stand_in_calls().empty());
    }
}

}  // namespace
}  // namespace helper::hub
