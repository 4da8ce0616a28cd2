/*
 * Runs the Core's start, stop and ping operations against real processes and checks the reply, the
 * log and what is left running. A started Core sits in the slot that managed_core_slot() returns,
 * which is not part of the fixture, so the fixture releases it after each test. CoreStartSteps
 * swaps in launch calls, a reader, a failure callback or an interruption flag, so a test can make
 * a start fail at a chosen step. Whether a Core ended is judged from a process handle, not from
 * the reply alone.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/win32/system_error.h"
#include "common/win32/text.h"
#include "service/hub/log/log.h"
#include "service/hub/core/win32/core_file.h"
#include "service/hub/core/win32/managed_core.h"
#include "service/hub/core/win32/ping_check.h"
#include "service/hub/core/win32/start_operation.h"
#include "service/hub/core/win32/stop_operation.h"
#include "service/hub/core/win32/testing/launch_call_recorder.h"
#include "service/hub/core/win32/testing/stand_in_core.h"

namespace helper::hub {
namespace {

const std::string address = "\\\\.\\pipe\\NimbrelCore_0123456789abcdef0123456789abcdef";
const std::string session_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string session_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Throws on text that is not JSON. Some ping replies are plain text, so the tests compare those
// through reply.body directly.
nlohmann::json body(const Reply& reply) { return nlohmann::json::parse(reply.body); }

// Call this while the process still runs: an open handle keeps the pid from being reused and the
// exit code readable after the process has ended.
UniqueHandle open_process(const Reply& started) {
    return testing::watch_process(body(started)["pid"].get<DWORD>());
}

// Someone else holds the Core file open for writing: its verification must fail.
UniqueFileHandle hold_core_for_writing() {
    const auto core = core_path();
    if (!core) return UniqueFileHandle();
    // This handle shares both reading and writing, so the conflict comes from the other side: an
    // open that does not share writing fails with ERROR_SHARING_VIOLATION while this handle lives.
    return UniqueFileHandle(CreateFileW(core->c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
}

// The operations work on the stand-in Core beside the tests (no script: it keeps running).
class CoreOperations : public testing::StandInCoreTest {
protected:
    void TearDown() override {
        {
            // The slot outlives the fixture, so a Core left in it would be seen by the next test.
            // The inner scope gives the mutex back before the base class tears down.
            auto& slot = managed_core_slot();
            const std::lock_guard lock(slot.mutex);
            EXPECT_TRUE(release_managed_core(slot.core));
        }
        StandInCoreTest::TearDown();
    }

    const std::atomic<bool> not_interrupted{false};
    // Built anew with the fixture for each test, so the first ping of a test finds no digest
    // known.
    CoreDigestCache digests;
};

TEST_F(CoreOperations, MalformedInputIsRefusedBeforeAnythingHappens) {
    struct Case {
        std::string address;
        std::string session;
        const char* message;
    };
    // In turn: upper-case hex digits in the address, a session of 31 characters instead of 32,
    // upper-case letters in the session, and both values wrong. The last case fixes the order of
    // the checks: the address is the one reported.
    const Case cases[] = {
        {"\\\\.\\pipe\\NimbrelCore_0123456789ABCDEF0123456789abcdef", session_a,
         "invalid Core pipe address"},
        {address, session_a.substr(1), "invalid Core session ID"},
        {address, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "invalid Core session ID"},
        {"x", "y", "invalid Core pipe address"},
    };
    const auto logged = snapshot_logs();
    for (const auto& c : cases) {
        const Reply reply = start_core({c.address, c.session});
        EXPECT_EQ(reply.status, 400u);
        EXPECT_EQ(body(reply),
                  (nlohmann::json{{"code", "invalidRequest"}, {"message", c.message}}));
    }
    const Reply stop = stop_core({"short"});
    EXPECT_EQ(stop.status, 400u);
    EXPECT_EQ(body(stop)["message"], "invalid Core session ID");
    EXPECT_EQ(snapshot_logs(), logged) << "malformed requests are not logged";
    EXPECT_FALSE(managed_core_slot().core.has_value());
}

TEST_F(CoreOperations, StartReplacesTheCoreAndStopMatchesTheSession) {
    const Reply first = start_core({address, session_a});
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(body(first)["sessionId"], session_a);
    // Opened before the second start, because that start ends this process and its pid could then
    // no longer be opened reliably.
    const UniqueHandle first_process = open_process(first);
    ASSERT_TRUE(first_process);

    const Reply second = start_core({address, session_b});
    ASSERT_EQ(second.status, 200u) << second.body;
    EXPECT_NE(body(second)["pid"], body(first)["pid"]);
    // A wait of zero does not give the old Core time to finish: it must already be gone when the
    // second start returns. The exit code checked below, 1, is the one end_and_close_job passes to
    // TerminateJobObject.
    ASSERT_EQ(WaitForSingleObject(first_process.get(), 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(first_process.get(), &code);
    EXPECT_EQ(code, 1u);

    const Reply mismatch = stop_core({session_a});
    EXPECT_EQ(mismatch.status, 409u);
    // Compared as raw text, which pins the field order and spacing as well as the values; body()
    // would hide both.
    EXPECT_EQ(mismatch.body,
              R"({"sessionId":")" + session_a + R"(","stopped":false,"reason":"sessionMismatch"})");
    const UniqueHandle second_process = open_process(second);
    // A timeout on a zero wait means the process is still running, so the mismatched stop left the
    // current Core alone.
    EXPECT_EQ(WaitForSingleObject(second_process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    const Reply stopped = stop_core({session_b});
    EXPECT_EQ(stopped.status, 200u);
    EXPECT_EQ(stopped.body, R"({"sessionId":")" + session_b + R"(","stopped":true})");
    EXPECT_EQ(WaitForSingleObject(second_process.get(), 0), WAIT_OBJECT_0);

    // Stopping twice is not an error: the status stays 200, and only "stopped" and "reason" tell
    // that there was nothing to end.
    const Reply again = stop_core({session_b});
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.body,
              R"({"sessionId":")" + session_b + R"(","stopped":false,"reason":"notRunning"})");
}

TEST_F(CoreOperations, StartWhileTheCoreFileIsOpenForWritingFailsVerification) {
    // Must stay open across the start, since closing it would let the verification succeed.
    const UniqueFileHandle writer = hold_core_for_writing();
    ASSERT_TRUE(writer);
    const Reply reply = start_core({address, session_a});
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(body(reply),
              (nlohmann::json{{"code", "coreVerificationFailed"},
                              {"message", system_error_text(ERROR_SHARING_VIOLATION)}}));
    EXPECT_EQ(snapshot_logs().back(),
              "Helper could not verify the Core: " + system_error_text(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(managed_core_slot().core.has_value());
}

// Only a failed launch is told, with the text of its reply; a refused verification is not.
TEST_F(CoreOperations, AFailedLaunchIsToldWithItsText) {
    std::vector<std::string> told;
    testing::LaunchCallRecorder recorder;
    // launch_core hands this code back as its system error, so the same text is expected in the
    // reply, the callback and the log.
    recorder.fail("create process", ERROR_BAD_EXE_FORMAT);
    CoreStartSteps steps;
    steps.launch = recorder.calls();
    steps.on_launch_failure = [&told](const std::string& text) { told.push_back(text); };

    const Reply failed = start_core({address, session_a}, steps);
    EXPECT_EQ(failed.status, 500u);
    const std::string text = system_error_text(ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(body(failed), (nlohmann::json{{"code", "processLaunchFailed"}, {"message", text}}));
    EXPECT_EQ(told, std::vector<std::string>{text});
    EXPECT_EQ(snapshot_logs().back(), text);

    // Taken only now, because the start above had to pass verification to reach the launch. The
    // count of told texts then stays at the 1 left by that first failure.
    const UniqueFileHandle writer = hold_core_for_writing();
    ASSERT_TRUE(writer);
    EXPECT_EQ(start_core({address, session_a}, steps).status, 409u);
    EXPECT_EQ(told.size(), 1u);
}

// A Core launched but not yet recorded must not outlive the start that launched it: neither when
// its reader cannot start nor when an exception leaves the start.
TEST_F(CoreOperations, ACoreThatIsNeverRecordedDoesNotSurviveTheStart) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "exception" : "reader fails");
        std::vector<std::string> told;
        testing::LaunchCallRecorder recorder;
        CoreStartSteps steps;
        steps.launch = recorder.calls();
        // Takes the pipe's read end by value, so the handle is closed whether this returns an
        // error or throws.
        steps.start_reader = [throws](UniqueHandle) -> Result<> {
            if (throws) throw std::runtime_error("out of memory");
            return fail("no reader thread");
        };
        steps.on_launch_failure = [&told](const std::string& text) { told.push_back(text); };
        if (throws) {
            EXPECT_THROW(start_core({address, session_a}, steps), std::runtime_error);
        } else {
            const Reply reply = start_core({address, session_a}, steps);
            EXPECT_EQ(reply.status, 500u);
            EXPECT_EQ(body(reply), (nlohmann::json{{"code", "processLaunchFailed"},
                                                   {"message", "no reader thread"}}));
            EXPECT_EQ(told, std::vector<std::string>{"no reader thread"});
        }
        ASSERT_TRUE(recorder.process) << "the Core was launched";
        // The recorder's handle outlasts the start, so the end of the process can still be seen.
        // Termination completes asynchronously, hence a wait with a limit rather than a zero wait.
        EXPECT_EQ(WaitForSingleObject(recorder.process.get(), 5000), WAIT_OBJECT_0);
        EXPECT_FALSE(managed_core_slot().core.has_value());
    }
}

TEST_F(CoreOperations, PingComparesTheDigestIgnoringCase) {
    const auto core = core_path();
    ASSERT_TRUE(core);
    const auto file = open_core_file(*core);
    ASSERT_TRUE(file);
    const auto digest = sha256_file(file->get());
    ASSERT_TRUE(digest);
    std::string upper = *digest;
    // The cast to unsigned char matters because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const auto helper = helper_executable_path();
    ASSERT_TRUE(helper);
    for (const auto& expected : {*digest, upper}) {
        const Reply reply = ping_check({expected}, digests, not_interrupted);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, utf16_to_utf8_lossy(*helper));
        EXPECT_NE(reply.header(protocol_header_name), nullptr);
    }
    // A digest missing its first character and an empty one must both be refused, so neither a
    // matching tail nor an absent value passes.
    for (const auto& wrong : {digest->substr(1), std::string()}) {
        const Reply reply = ping_check({wrong}, digests, not_interrupted);
        EXPECT_EQ(reply.status, 409u);
        EXPECT_EQ(body(reply)["code"], "coreSha256Mismatch");
        EXPECT_NE(reply.header(protocol_header_name), nullptr);
        EXPECT_EQ(snapshot_logs().back(), "Helper ping rejected a Core SHA256 mismatch");
    }
}

TEST_F(CoreOperations, AnUnchangedCoreIsNotHashedAgain) {
    const auto core = core_path();
    ASSERT_TRUE(core);
    const auto file = open_core_file(*core);
    ASSERT_TRUE(file);
    const auto digest = sha256_file(file->get());
    ASSERT_TRUE(digest);

    // With the stop's interruption set, a hash fails at once: only a known digest still answers.
    const std::atomic<bool> interrupted{true};
    // The same digest that is accepted below is refused here, because nothing is cached yet and
    // the hash it needs is interrupted.
    const Reply unknown = ping_check({*digest}, digests, interrupted);
    EXPECT_EQ(unknown.status, 409u);
    EXPECT_EQ(unknown.body, "Core hash interrupted: the Helper is stopping");

    // Puts the digest in the cache. The next ping differs only in the interruption flag, so its
    // 200 can only come from what this one stored.
    ASSERT_EQ(ping_check({*digest}, digests, not_interrupted).status, 200u);
    const Reply known = ping_check({*digest}, digests, interrupted);
    EXPECT_EQ(known.status, 200u) << known.body;
}

TEST_F(CoreOperations, AnInterruptedStartLaunchesNothing) {
    const std::atomic<bool> interrupted{true};
    CoreStartSteps steps;
    // The steps hold a pointer, so the flag has to live until start_core returns.
    steps.interrupted = &interrupted;
    const Reply reply = start_core({address, session_a}, steps);
    EXPECT_EQ(reply.status, 409u);
    // An interrupted hash is reported under the same code and status as a Core file that cannot be
    // opened; only the message tells them apart.
    EXPECT_EQ(body(reply)["code"], "coreVerificationFailed");
    EXPECT_EQ(body(reply)["message"], "Core hash interrupted: the Helper is stopping");
    EXPECT_FALSE(managed_core_slot().core.has_value());
}

}  // namespace
}  // namespace helper::hub
