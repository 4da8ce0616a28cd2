#include "service/hub/core/win32/managed_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/win32/system_error.h"
#include "service/hub/log/log.h"
#include "service/hub/core/win32/core_file.h"
#include "service/hub/core/win32/core_launch.h"
#include "service/hub/core/win32/core_stderr_reader.h"
#include "service/hub/core/win32/testing/stand_in_core.h"

namespace helper::hub {
namespace {

const std::string address = "\\\\.\\pipe\\NimbrelCore_0123456789abcdef0123456789abcdef";
const std::string session = "fedcba9876543210fedcba9876543210";

class StandInCore : public testing::StandInCoreTest {
protected:
    LaunchedCore launch(const std::string& script) {
        testing::write_stand_in_script(script);
        auto launched = launch_core(core_, directory_of(core_), address);
        EXPECT_TRUE(launched) << (launched ? "" : launched.error().message);
        return launched ? std::move(*launched) : LaunchedCore{};
    }
};

UniqueHandle watch(const LaunchedCore& core) { return testing::watch_process(core.process.get()); }

DWORD exit_code(const UniqueHandle& process) { return testing::exit_code(process.get()); }

// Moves the job, process and thread handles out of the launched Core, so any watch on its process
// must be taken before this call. The standard-error read end stays behind in the LaunchedCore.
std::optional<ManagedCore> record(LaunchedCore& core) {
    return ManagedCore{std::move(core.job), std::move(core.process), std::move(core.thread),
                       session};
}

// The process that the Core started from its script ("child"), once it runs.
UniqueHandle started_child() {
    const auto pid = testing::wait_for_stand_in_call("child");
    EXPECT_TRUE(pid) << "the Core's child never started";
    return pid ? testing::watch_process(*pid) : UniqueHandle();
}

TEST_F(StandInCore, ReleaseTerminatesARunningCoreWithExitCodeOne) {
    LaunchedCore launched = launch("");
    ASSERT_TRUE(launched.process);
    const UniqueHandle process = watch(launched);
    auto slot = record(launched);
    // Still running after 200 ms with an empty script, so the exit code 1 below comes from the
    // release and not from an early exit.
    EXPECT_EQ(WaitForSingleObject(process.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));

    const auto released = release_managed_core(slot);
    ASSERT_TRUE(released) << released.error().message;
    EXPECT_FALSE(slot.has_value());
    // A zero timeout, because the release itself must already have waited for the process to end.
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(process), 1u);
}

TEST_F(StandInCore, ReleaseEndsTheProcessesTheCoreStarted) {
    LaunchedCore launched = launch("child\n");
    ASSERT_TRUE(launched.process);
    // The child must be running before the release; otherwise the job could be ended before there
    // is a child in it, and the test would show nothing.
    const UniqueHandle child = started_child();
    ASSERT_TRUE(child);
    auto slot = record(launched);

    ASSERT_TRUE(release_managed_core(slot));
    EXPECT_EQ(WaitForSingleObject(child.get(), 0), WAIT_OBJECT_0) << "the release waited for it";
    EXPECT_EQ(exit_code(child), 1u);
}

// What the job reports to the release, one query after another; past the end, the last again.
// No value: the query fails with access denied.
struct JobReports {
    static inline std::vector<std::optional<DWORD>> active;
    static inline std::size_t queries = 0;
    static inline std::size_t terminations = 0;

    // Counts the call but still ends the real job. The release also waits on the real process
    // handle, so with the termination faked as well it could never succeed.
    static BOOL WINAPI terminate(HANDLE job, UINT code) {
        ++terminations;
        return TerminateJobObject(job, code);
    }
    static BOOL WINAPI query(HANDLE, JOBOBJECTINFOCLASS kind, LPVOID information, DWORD size,
                             LPDWORD) {
        // The index stops at the last entry: {2, 1, 1, 0} answers four queries in turn and a fifth
        // with 0 again. The list must not be empty, or size() - 1 would wrap around. Failing
        // queries are counted too.
        const auto& report = active[std::min(queries++, active.size() - 1)];
        if (!report) {
            // The release builds its error from the thread's last error, so it has to be set
            // before returning FALSE.
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        EXPECT_EQ(kind, JobObjectBasicAccountingInformation);
        EXPECT_EQ(size, sizeof(JOBOBJECT_BASIC_ACCOUNTING_INFORMATION));
        auto* accounting = static_cast<JOBOBJECT_BASIC_ACCOUNTING_INFORMATION*>(information);
        *accounting = {};
        accounting->ActiveProcesses = *report;
        return TRUE;
    }
};

// Wine ends every process of a job before the termination returns; on Windows a process that was
// told to end may still hold its ports and pipes for a while. The release waits for the job to
// report none active, ending it again each round, and gives up after 1.5 s.
TEST_F(StandInCore, ReleaseWaitsUntilTheJobReportsNoActiveProcess) {
    using namespace std::chrono_literals;
    struct Case {
        const char* what;
        std::vector<std::optional<DWORD>> active;
        std::optional<std::string> error;  // none: released
        std::size_t queries;               // at least
    };
    // With {2, 1, 1, 0} only the fourth query permits success. With {1} the Core itself ends, but
    // the count keeps the release polling every 20 ms until its deadline. In the third case the
    // first query asks for another round and the second fails, which ends the release at once.
    const std::vector<Case> cases{
        {"the Core's children end after it", {2, 1, 1, 0}, std::nullopt, 4},
        {"a process of the job never ends", {1}, "Core did not exit after termination", 2},
        {"the job cannot be queried", {2, std::nullopt}, system_error(ERROR_ACCESS_DENIED).message,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchedCore launched = launch("");
        ASSERT_TRUE(launched.process);
        auto slot = record(launched);
        JobReports::active = c.active;
        JobReports::queries = 0;
        JobReports::terminations = 0;

        const auto began = std::chrono::steady_clock::now();
        const auto released =
            release_managed_core(slot, {JobReports::terminate, JobReports::query});
        const auto took = std::chrono::steady_clock::now() - began;

        EXPECT_GE(JobReports::queries, c.queries);
        // One termination precedes the first query and one follows each sleep, so every query has
        // exactly one before it: four queries come with 1 + 3 terminations.
        EXPECT_EQ(JobReports::terminations, JobReports::queries) << "ended again each round";
        if (!c.error) {
            EXPECT_TRUE(released);
            // The process must also have ended by the fourth query, which comes after three sleeps
            // of 20 ms; one more round would make the count 5.
            EXPECT_EQ(JobReports::queries, c.queries) << "done at the first report of none";
            EXPECT_FALSE(slot.has_value());
            continue;
        }
        ASSERT_FALSE(released);
        EXPECT_EQ(released.error().message, *c.error);
        EXPECT_TRUE(slot.has_value()) << "kept for a later try";
        // Asks whether the last report has a value, not whether it is above zero. A failed query
        // returns without waiting, so only the case that times out has a minimum duration.
        if (c.active.back()) {
            EXPECT_GE(took, 1500ms) << "not given up before its time";
        }
    }
}

// An error or an exception between the launch and the record drops the launched Core: nothing
// of it may outlive that.
TEST_F(StandInCore, ACoreDroppedBeforeItIsRecordedEndsWithWhatItStarted) {
    // Declared outside the inner scope so that both handles survive the LaunchedCore whose
    // destruction is being tested.
    UniqueHandle process;
    UniqueHandle child;
    {
        LaunchedCore launched = launch("child\n");
        ASSERT_TRUE(launched.process);
        process = watch(launched);
        child = started_child();
        ASSERT_TRUE(child);
        // The Core is still running once its child has started, so what ends it is the drop at the
        // closing brace.
        EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    // No release has waited here, so the processes get up to 5 s to end, unlike the zero timeouts
    // after a release.
    EXPECT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(process), 1u);
    EXPECT_EQ(WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0);
}

TEST_F(StandInCore, ReleaseOfACoreThatHasExitedSucceeds) {
    LaunchedCore launched = launch("exit 7\n");
    ASSERT_TRUE(launched.process);
    const UniqueHandle process = watch(launched);
    auto slot = record(launched);
    // The Core has to exit by itself before the release. Terminating the job then leaves its exit
    // code at 7 instead of replacing it with 1.
    ASSERT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);

    ASSERT_TRUE(release_managed_core(slot));
    EXPECT_FALSE(slot.has_value());
    EXPECT_EQ(exit_code(process), 7u);
}

// The release returns before it touches any handle or makes a job call.
TEST_F(StandInCore, ReleaseOfAnEmptySlotSucceeds) {
    std::optional<ManagedCore> slot;
    EXPECT_TRUE(release_managed_core(slot));
}

// The reader sees the end of the stream only if no copy of the write end stays in the helper.
TEST_F(StandInCore, StandardErrorLinesReachTheLogUntilTheCoreExits) {
    // The hex bytes cover the edges of line splitting. The first group gives b with two carriage
    // returns, of which only the one next to the line feed is dropped, then a lone ff, which is
    // not valid UTF-8 and becomes U+FFFD. The second group starts with a bare line feed, giving an
    // empty line, and ends in "last" without a line feed, which is delivered when the stream ends.
    LaunchedCore launched = launch(
        "stderr first\n"
        "stderr-hex 62 0d 0d 0a ff 0a\n"
        "stdout not captured\n"
        "stderr-hex 0a 6c 61 73 74\n"
        "exit 0\n");
    ASSERT_TRUE(launched.process);
    ASSERT_TRUE(start_core_stderr_reader(std::move(launched.stderr_read)));
    ASSERT_EQ(WaitForSingleObject(launched.process.get(), 5000), WAIT_OBJECT_0);

    const std::vector<std::string> expected{"first", "b\r", "\xEF\xBF\xBD", "", "last"};
    std::vector<std::string> tail;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The process can exit before the reader has logged everything, so the log is polled for up to
    // 5 s.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto entries = snapshot_logs();
        // Compares only the newest five entries, as the log may hold others from before. The
        // minimum keeps the start within the snapshot while it has fewer than five.
        tail.assign(entries.end() - std::min(entries.size(), expected.size()), entries.end());
        if (tail == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(tail, expected);
}

}  // namespace
}  // namespace helper::hub
