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

// The two ways into the job: the job list at creation (Windows 10 on, and Wine 8), and, where the
// system refuses it, creation suspended, then the job, then the first instruction.
struct LaunchPath {
    const char* name;
    bool refuse_job_list;
    const std::vector<std::string>& steps;
    DWORD creation_flags;
};
const std::vector<LaunchPath> launch_paths{
    {"job list at creation", false, testing::launch_steps, EXTENDED_STARTUPINFO_PRESENT},
    {"job list refused", true, testing::launch_steps_without_job_list,
     CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT},
};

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

bool in_any_job(HANDLE process) { return in_job(process, nullptr); }

TEST_F(CoreLaunch, TheCoreAndWhatItStartsRunOnlyInItsOwnJob) {
    for (const auto& path : launch_paths) {
        SCOPED_TRACE(path.name);
        testing::reset_stand_in_files();
        testing::write_stand_in_script("child\n");
        testing::LaunchCallRecorder recorder;
        recorder.refuse_job_list = path.refuse_job_list;
        auto launched = launch(recorder);
        ASSERT_TRUE(launched) << launched.error().message;

        EXPECT_EQ(recorder.steps, path.steps);
        EXPECT_EQ(recorder.job_information_class, JobObjectExtendedLimitInformation);
        EXPECT_EQ(recorder.job_limit_flags,
                  static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                     JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION))
            << "no breakaway, no other limit";
        EXPECT_EQ(recorder.creation_flags, path.creation_flags);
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
}

// Each step fails in turn: its error is the launch's, and no Core is left, nor did one run
// (a Core that ran would have recorded its start). A refused job list is a path, not a failure.
TEST_F(CoreLaunch, EachFailingStepReportsItsErrorAndLeavesNoCore) {
    const DWORD code = ERROR_NO_SYSTEM_RESOURCES;
    for (const auto& path : launch_paths) {
        for (std::size_t failing = 0; failing < path.steps.size(); ++failing) {
            const std::string& step = path.steps[failing];
            if (step == "list job") continue;  // refused, it is the other path
            SCOPED_TRACE(std::string(path.name) + ", failing: " + step);
            testing::LaunchCallRecorder recorder;
            recorder.refuse_job_list = path.refuse_job_list;
            recorder.fail(step, code);
            {
                const auto launched = launch(recorder);
                ASSERT_FALSE(launched);
                EXPECT_EQ(launched.error(), system_error(code));
            }
            const std::vector<std::string> taken(path.steps.begin(),
                                                 path.steps.begin() + failing + 1);
            EXPECT_EQ(recorder.steps, taken);
            if (recorder.process) {
                EXPECT_EQ(WaitForSingleObject(recorder.process.get(), 10000), WAIT_OBJECT_0);
            }
            EXPECT_TRUE(testing::stand_in_calls().empty());
        }
    }
}

// The helper dies (a crash, or a kill by an administrator's tool) right after the system created
// the Core; the system then closes every handle the helper held. Created in its job, the Core
// ends with the job's last handle. Created before it could enter the job (the job list refused),
// it is left suspended outside any job, where nothing will ever end it: the window the job list
// closes wherever the system has it.
TEST_F(CoreLaunch, AHelperThatDiesRightAfterCreatingTheCore) {
    for (const auto& path : launch_paths) {
        SCOPED_TRACE(path.name);
        testing::LaunchCallRecorder recorder;
        recorder.refuse_job_list = path.refuse_job_list;
        recorder.die_after_creation = true;
        EXPECT_THROW(launch(recorder), testing::HelperDied);
        ASSERT_TRUE(recorder.process);
        EXPECT_EQ(recorder.steps.back(), "create process");

        if (!path.refuse_job_list) {
            EXPECT_EQ(WaitForSingleObject(recorder.process.get(), 10000), WAIT_OBJECT_0);
            continue;
        }
        EXPECT_EQ(WaitForSingleObject(recorder.process.get(), 500),
                  static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(in_any_job(recorder.process.get()));
        EXPECT_EQ(SuspendThread(recorder.thread.get()), 1u) << "suspended since its creation";
        EXPECT_TRUE(testing::stand_in_calls().empty()) << "it never ran";
        TerminateProcess(recorder.process.get(), 1);
        EXPECT_EQ(WaitForSingleObject(recorder.process.get(), 10000), WAIT_OBJECT_0);
    }
}

}  // namespace
}  // namespace helper::hub
