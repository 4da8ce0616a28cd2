#include "service/hub/core/win32/managed_core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
    EXPECT_EQ(WaitForSingleObject(process.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT));

    const auto released = release_managed_core(slot);
    ASSERT_TRUE(released) << released.error().message;
    EXPECT_FALSE(slot.has_value());
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(process), 1u);
}

TEST_F(StandInCore, ReleaseEndsTheProcessesTheCoreStarted) {
    LaunchedCore launched = launch("child\n");
    ASSERT_TRUE(launched.process);
    const UniqueHandle child = started_child();
    ASSERT_TRUE(child);
    auto slot = record(launched);

    ASSERT_TRUE(release_managed_core(slot));
    EXPECT_EQ(WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(child), 1u);
}

// An error or an exception between the launch and the record drops the launched Core: nothing
// of it may outlive that.
TEST_F(StandInCore, ACoreDroppedBeforeItIsRecordedEndsWithWhatItStarted) {
    UniqueHandle process;
    UniqueHandle child;
    {
        LaunchedCore launched = launch("child\n");
        ASSERT_TRUE(launched.process);
        process = watch(launched);
        child = started_child();
        ASSERT_TRUE(child);
        EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    EXPECT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(process), 1u);
    EXPECT_EQ(WaitForSingleObject(child.get(), 5000), WAIT_OBJECT_0);
}

TEST_F(StandInCore, ReleaseOfACoreThatHasExitedSucceeds) {
    LaunchedCore launched = launch("exit 7\n");
    ASSERT_TRUE(launched.process);
    const UniqueHandle process = watch(launched);
    auto slot = record(launched);
    ASSERT_EQ(WaitForSingleObject(process.get(), 5000), WAIT_OBJECT_0);

    ASSERT_TRUE(release_managed_core(slot));
    EXPECT_FALSE(slot.has_value());
    EXPECT_EQ(exit_code(process), 7u);
}

TEST_F(StandInCore, ReleaseOfAnEmptySlotSucceeds) {
    std::optional<ManagedCore> slot;
    EXPECT_TRUE(release_managed_core(slot));
}

// The reader sees the end of the stream only if no copy of the write end stays in the helper.
TEST_F(StandInCore, StandardErrorLinesReachTheLogUntilTheCoreExits) {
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
    while (std::chrono::steady_clock::now() < deadline) {
        const auto entries = snapshot_logs();
        tail.assign(entries.end() - std::min(entries.size(), expected.size()), entries.end());
        if (tail == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(tail, expected);
}

}  // namespace
}  // namespace helper::hub
