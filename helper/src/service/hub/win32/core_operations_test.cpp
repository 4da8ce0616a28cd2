/*
 * Runs the start, stop and ping operations as plain function calls against a real process, and
 * checks the status, the body and the log lines they leave. The Core they manage sits in one slot
 * shared by the whole process, and so does the log, so the tests are not independent by
 * themselves: the fixture's teardown empties the slot before the next test begins. Interruption is
 * a flag passed by reference to start and ping, so a test imitates a stopping helper by passing
 * one that is already true. The Core file beside the tests must exist, and its digest is computed
 * here with the helper's own functions instead of being written down.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <string>

#include "common/win32/system_error.h"
#include "common/win32/text.h"
#include "service/hub/log.h"
#include "service/hub/win32/core_file.h"
#include "service/hub/win32/managed_core.h"
#include "service/hub/win32/ping_check.h"
#include "service/hub/win32/start_operation.h"
#include "service/hub/win32/stop_operation.h"

namespace helper::hub {
namespace {

// The accepted form ends in 32 lower-case hex digits; the malformed cases below differ from it by
// letter case alone or by a missing character.
const std::string address = "\\\\.\\pipe\\NimbrelCore_0123456789abcdef0123456789abcdef";
const std::string session_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string session_b = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Parsing throws on a body that is not JSON, which gtest reports as a failure. Some replies are
// bare text, such as ping's path, and those are compared as they stand.
nlohmann::json body(const Reply& reply) { return nlohmann::json::parse(reply.body); }

// Call it while the process still runs, because a pid means nothing once its process is gone. The
// handle then keeps the process object, so its end and exit code can be read later; the two access
// rights are those that waiting and reading the exit code need.
UniqueHandle open_process(const Reply& started) {
    const auto pid = body(started)["pid"].get<DWORD>();
    return UniqueHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
}

// The operations work on the stand-in Core beside the tests (no script: it keeps running).
class CoreOperations : public ::testing::Test {
protected:
    void SetUp() override {
        const auto core = core_path();
        ASSERT_TRUE(core);
        // Without this check a missing build would show up as puzzling verification failures in
        // the tests.
        ASSERT_NE(GetFileAttributesW(core->c_str()), INVALID_FILE_ATTRIBUTES)
            << "build the NimbrelCore target beside the unit tests";
        // Clears a script left by another run. The result is ignored because a missing file is the
        // usual case.
        DeleteFileW((directory_of(*core) + L"\\NimbrelCore.script").c_str());
    }
    // Runs after a failed assertion too, so a started Core does not outlive its test. Several
    // tests start none, so the release has to report success for an empty slot as well.
    void TearDown() override {
        auto& slot = managed_core_slot();
        const std::lock_guard lock(slot.mutex);
        EXPECT_TRUE(release_managed_core(slot.core));
    }

    const std::atomic<bool> not_interrupted{false};
    // gtest builds a new fixture for each test, so no digest is known when a test begins.
    CoreDigestCache digests;
};

// The last case breaks both fields and expects the address message, which fixes the order of the
// two checks. The 31-character session and the upper-case one show that length and letter case
// both count.
TEST_F(CoreOperations, MalformedInputIsRefusedBeforeAnythingHappens) {
    struct Case {
        std::string address;
        std::string session;
        const char* message;
    };
    const Case cases[] = {
        {"\\\\.\\pipe\\NimbrelCore_0123456789ABCDEF0123456789abcdef", session_a,
         "invalid Core pipe address"},
        {address, session_a.substr(1), "invalid Core session ID"},
        {address, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "invalid Core session ID"},
        {"x", "y", "invalid Core pipe address"},
    };
    // Taken before the first call, so that comparing the whole log at the end catches a line from
    // any of the refused requests.
    const auto logged = snapshot_logs();
    for (const auto& c : cases) {
        const Reply reply = start_core({c.address, c.session}, not_interrupted);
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
    const Reply first = start_core({address, session_a}, not_interrupted);
    ASSERT_EQ(first.status, 200u) << first.body;
    EXPECT_EQ(body(first)["sessionId"], session_a);
    // Opened before the second start ends this process. Windows does not reuse a pid while a
    // handle to its process is open, so the comparison of the two pids below is reliable.
    const UniqueHandle first_process = open_process(first);
    ASSERT_TRUE(first_process);

    const Reply second = start_core({address, session_b}, not_interrupted);
    ASSERT_EQ(second.status, 200u) << second.body;
    EXPECT_NE(body(second)["pid"], body(first)["pid"]);
    // A wait of zero only asks about the present state: the first Core must already have ended
    // when the second start replies, not some time later.
    ASSERT_EQ(WaitForSingleObject(first_process.get(), 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(first_process.get(), &code);
    EXPECT_EQ(code, 1u);

    // The session of the replaced Core no longer matches. A late stop from its client must leave
    // the newer Core running, which the timed-out wait below confirms.
    const Reply mismatch = stop_core({session_a});
    EXPECT_EQ(mismatch.status, 409u);
    // Compared as text, which fixes the order of the fields as well as their values.
    EXPECT_EQ(mismatch.body,
              R"({"sessionId":")" + session_a + R"(","stopped":false,"reason":"sessionMismatch"})");
    const UniqueHandle second_process = open_process(second);
    EXPECT_EQ(WaitForSingleObject(second_process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    const Reply stopped = stop_core({session_b});
    EXPECT_EQ(stopped.status, 200u);
    EXPECT_EQ(stopped.body, R"({"sessionId":")" + session_b + R"(","stopped":true})");
    EXPECT_EQ(WaitForSingleObject(second_process.get(), 0), WAIT_OBJECT_0);

    // Stopping twice is no error: the status stays 200 and only the body tells that nothing was
    // running.
    const Reply again = stop_core({session_b});
    EXPECT_EQ(again.status, 200u);
    EXPECT_EQ(again.body,
              R"({"sessionId":")" + session_b + R"(","stopped":false,"reason":"notRunning"})");
}

TEST_F(CoreOperations, StartWhileTheCoreFileIsOpenForWritingFailsVerification) {
    const auto core = core_path();
    ASSERT_TRUE(core);
    // Windows refuses write access to an executable that is running, so this open relies on
    // earlier tests having ended their Core. The writer shares reading and writing, so the
    // violation expected below shows that the start's own open does not tolerate a writer. The
    // handle must stay open across the call.
    const UniqueFileHandle writer(CreateFileW(core->c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    const Reply reply = start_core({address, session_a}, not_interrupted);
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(body(reply),
              (nlohmann::json{{"code", "coreVerificationFailed"},
                              {"message", system_error_text(ERROR_SHARING_VIOLATION)}}));
    EXPECT_EQ(snapshot_logs().back(),
              "Helper could not verify the Core: " + system_error_text(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(managed_core_slot().core.has_value());
}

TEST_F(CoreOperations, PingComparesTheDigestIgnoringCase) {
    const auto core = core_path();
    ASSERT_TRUE(core);
    const auto file = open_core_file(*core);
    ASSERT_TRUE(file);
    const auto digest = sha256_file(file->get());
    ASSERT_TRUE(digest);
    std::string upper = *digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const auto helper = helper_executable_path();
    ASSERT_TRUE(helper);
    for (const auto& expected : {*digest, upper}) {
        const Reply reply = ping_check({expected}, digests, not_interrupted);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, utf16_to_utf8_lossy(*helper));
        EXPECT_NE(reply.header(protocol_header_name), nullptr);
    }
    // The digest without its first character is still part of the right one, so this fails if the
    // comparison accepts a partial match. The protocol header is expected on refusals too.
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
    // The digest is right, yet the answer is 409, because the file must first be hashed and the
    // flag forbids that. The failed attempt must not count as a known digest.
    const Reply unknown = ping_check({*digest}, digests, interrupted);
    EXPECT_EQ(unknown.status, 409u);
    EXPECT_EQ(unknown.body, "Core hash interrupted: the Helper is stopping");

    // This uninterrupted ping fills the cache. The next call repeats the first one exactly, so
    // only the cache can explain its different answer.
    ASSERT_EQ(ping_check({*digest}, digests, not_interrupted).status, 200u);
    const Reply known = ping_check({*digest}, digests, interrupted);
    EXPECT_EQ(known.status, 200u) << known.body;
}

// The flag is set before the call, so the start ends at its verification and the slot stays empty.
// The text is the one ping sends bare; here it is the message of a JSON body.
TEST_F(CoreOperations, AnInterruptedStartLaunchesNothing) {
    const std::atomic<bool> interrupted{true};
    const Reply reply = start_core({address, session_a}, interrupted);
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(body(reply)["code"], "coreVerificationFailed");
    EXPECT_EQ(body(reply)["message"], "Core hash interrupted: the Helper is stopping");
    EXPECT_FALSE(managed_core_slot().core.has_value());
}

}  // namespace
}  // namespace helper::hub
