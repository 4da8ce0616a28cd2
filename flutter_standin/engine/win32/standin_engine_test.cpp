// Drives the engine library through its C interface as the host and a tester would: properties,
// view, frames, the outbox and the inbox.
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/method_call.h"
#include "flutter/standard_method_codec.h"
#include "flutter_windows.h"

namespace {

using Json = nlohmann::json;

// Only builds a name; SetUp creates the directory. The process id keeps test processes running at
// the same time apart, the static counter keeps the tests of one process apart: in process 1234
// the second call ends in "standin-engine-1234-2". GetTempPathW leaves a trailing backslash, so
// the name is joined on without one.
std::wstring TempDirectory() {
    wchar_t base[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    return std::wstring(base) + L"standin-engine-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter);
}

// With `append` false the old content is dropped. Binary mode keeps "\n" as one byte, so the file
// holds exactly `text`. The stream is closed when the function returns, so the text is in the file
// before the caller pumps messages.
void WriteFileText(const std::wstring& path, const std::string& text, bool append) {
    std::ofstream out(std::filesystem::path(path), append ? std::ios::binary | std::ios::app
                                                          : std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that does not exist yet gives no lines rather than an error, which lets a test look at
// the outbox before anything was written. Text after the last newline counts as a line too.
std::vector<std::string> RawLines(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Json::parse throws on a line that is not valid JSON, so a malformed outbox line fails the test
// that reads it.
std::vector<Json> ReadLines(const std::wstring& path) {
    std::vector<Json> lines;
    for (const std::string& line : RawLines(path)) {
        lines.push_back(Json::parse(line));
    }
    return lines;
}

// Runs the platform thread's messages until `done` holds or `limit` has passed. `dispatched`, when
// given, sees each message once it has been dispatched.
bool PumpUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
               const std::function<void(const MSG&)>& dispatched = nullptr) {
    // `done` is checked before the time limit and before the first message: a condition that
    // already holds returns true without dispatching anything.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MSG message;
        // The null window filter takes messages for every window of this thread and also thread
        // messages, which RunPostedMessages depends on. The queue is drained completely before
        // `done` is asked again, so more messages may run than the one that made it true.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A thread message has no window: DispatchMessageW leaves it alone.
            TranslateMessage(&message);
            DispatchMessageW(&message);
            // Called after DispatchMessageW, so the window procedure has finished with the message
            // by the time an observer sees it.
            if (dispatched) {
                dispatched(message);
            }
        }
        // Gives up the processor between rounds; timer messages and other late work are picked up
        // by the next PeekMessageW.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// 0x8100, inside the range from WM_APP to 0xBFFF that Windows leaves to applications.
constexpr UINT kBarrierMessage = WM_APP + 0x100;

// Window and thread messages posted to one thread come off its queue in the order they were
// posted, so once this thread message has been taken, everything the engine had posted to itself
// (frames, replies) has run. Timer and paint messages are not in that order: they are made only
// when the queue is empty.
bool RunPostedMessages() {
    static WPARAM serial = 0;
    // Each call waits for its own number, so a barrier left in the queue by an earlier call that
    // ran out of time is not taken for this one.
    const WPARAM mine = ++serial;
    if (!PostThreadMessageW(GetCurrentThreadId(), kBarrierMessage, mine, 0)) {
        return false;
    }
    bool reached = false;
    return PumpUntil([&] { return reached; }, std::chrono::milliseconds(5000),
                     [&](const MSG& message) {
                         // Once true it must stay true: PumpUntil goes on draining the queue after
                         // the barrier, and a later message that does not match would otherwise
                         // reset the flag before `done` is checked.
                         reached = reached ||
                                   (message.hwnd == nullptr && message.message == kBarrierMessage &&
                                    message.wParam == mine);
                     });
}

// The engine polls the inbox on a timer of its hidden window, its only timer: one of its timer
// messages dispatched means one more poll of the inbox as it is now.
bool RunOneInboxPoll(HWND engine_window) {
    bool polled = false;
    return PumpUntil([&] { return polled; }, std::chrono::milliseconds(5000),
                     [&](const MSG& message) {
                         // The window is compared as well as the message, because other windows on
                         // this thread may have timers of their own. The flag is set only after
                         // the dispatch, when that poll is over.
                         polled = polled ||
                                  (message.hwnd == engine_window && message.message == WM_TIMER);
                     });
}

// Encodes a call the way a plugin's method channel would put it on the wire. The call owns the
// arguments, and the encoded bytes are copied out of the codec's temporary buffer before it goes
// away.
std::vector<std::uint8_t> EncodeCall(const std::string& method, flutter::EncodableValue arguments) {
    const flutter::MethodCall<flutter::EncodableValue> call(
        method, std::make_unique<flutter::EncodableValue>(std::move(arguments)));
    return *flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// Holds copies, since the message and the decoded call exist only for the duration of OnMessage
// while the tests look at the calls afterwards.
struct ReceivedCall {
    std::string channel;
    std::string method;
    flutter::EncodableValue arguments;
};

// A host-side channel handler: records each call and answers with `answer` (null: no answer).
struct RecordingHandler {
    // Its address is handed to the engine as user data, so the handler must stay where it is for
    // as long as messages can still be delivered to it.
    std::vector<ReceivedCall> calls;
    std::function<void(FlutterDesktopMessengerRef, const FlutterDesktopMessageResponseHandle*)>
        answer;

    // Static, because the C interface takes a plain function pointer; `user_data` leads back to
    // the object. A message that does not decode as a method call fails the test and is neither
    // recorded nor answered.
    static void OnMessage(FlutterDesktopMessengerRef messenger,
                          const FlutterDesktopMessage* message, void* user_data) {
        auto* self = static_cast<RecordingHandler*>(user_data);
        auto call = flutter::StandardMethodCodec::GetInstance().DecodeMethodCall(
            message->message, message->message_size);
        ASSERT_NE(call, nullptr);
        // A call without arguments is stored with a null value, so tests can compare `arguments`
        // without checking a pointer first.
        self->calls.push_back({message->channel, call->method_name(),
                               call->arguments() ? *call->arguments() : flutter::EncodableValue()});
        // The call is recorded before it is answered. With no `answer` set, nothing is sent and
        // the call stays open in the engine, which the unanswered-call test relies on.
        if (self->answer) {
            self->answer(messenger, message->response_handle);
        }
    }
};

// Gives each test its own directory with the data files the engine demands, and points the engine
// at an outbox and an inbox there through environment variables. A test appends lines to the
// inbox, pumps messages so the engine can act on them, and then reads the outbox to see what
// happened. Everything runs on the test's own thread, so nothing the engine has posted to itself
// runs until the test pumps.
class StandinEngineTest : public testing::Test {
protected:
    // The variables are set before any test creates an engine. Outbox and inbox are only named
    // here: the engine creates the first by writing to it, Inbox() the second, and until then
    // RawLines reads them as empty. A fatal failure here keeps the test body from running.
    void SetUp() override {
        directory_ = TempDirectory();
        ASSERT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr));
        assets_ = directory_ + L"\\flutter_assets";
        icu_ = directory_ + L"\\icudtl.dat";
        outbox_ = directory_ + L"\\outbox.jsonl";
        inbox_ = directory_ + L"\\inbox.jsonl";
        ASSERT_TRUE(CreateDirectoryW(assets_.c_str(), nullptr));
        WriteFileText(icu_, "icu", false);
        SetEnvironmentVariableW(L"FLUTTER_STANDIN_OUTBOX", outbox_.c_str());
        SetEnvironmentVariableW(L"FLUTTER_STANDIN_INBOX", inbox_.c_str());
    }

    // Runs after failed tests too, so each handle may still be null. A test that destroys the
    // controller itself must set `controller_` to null, or it would be destroyed twice.
    void TearDown() override {
        if (controller_ != nullptr) {
            // The controller goes first: once the view has been adopted, destroying the top-level
            // window would destroy the view with it, before its controller.
            FlutterDesktopViewControllerDestroy(controller_);
        }
        if (top_level_ != nullptr) {
            DestroyWindow(top_level_);
        }
        // A null value removes the variable from the process, so a later test does not inherit
        // these paths.
        SetEnvironmentVariableW(L"FLUTTER_STANDIN_OUTBOX", nullptr);
        SetEnvironmentVariableW(L"FLUTTER_STANDIN_INBOX", nullptr);
        // RemoveDirectoryW removes only empty directories, so the files go before the two
        // directories, and the assets directory before the one that holds it.
        for (const auto& file : {outbox_, inbox_, icu_}) {
            DeleteFileW(file.c_str());
        }
        RemoveDirectoryW(assets_.c_str());
        RemoveDirectoryW(directory_.c_str());
    }

    // The result borrows its pointers from the fixture's strings and from `arguments_`, so it is
    // valid only while those stay unchanged. Fields not set here, such as the entrypoint and the
    // accessibility mode, stay null or zero.
    FlutterDesktopEngineProperties Properties() {
        FlutterDesktopEngineProperties properties{};
        properties.assets_path = assets_.c_str();
        properties.icu_data_path = icu_.c_str();
        properties.aot_library_path = L"data\\app.so";
        properties.dart_entrypoint_argc = static_cast<int>(arguments_.size());
        properties.dart_entrypoint_argv = arguments_.data();
        // These settings are given values other than zero, so a setting the engine failed to pass
        // on would show up as a difference in CreationReportsThePropertiesAsGiven.
        properties.gpu_preference = LowPowerPreference;
        properties.ui_thread_policy = RunOnSeparateThread;
        properties.impeller_switch = DisabledImpeller;
        properties.enable_flutter_gpu = true;
        return properties;
    }

    // An engine with its view shown in a top-level window of the test, as the host does it.
    void CreateShownView() {
        // A fatal assertion in here only leaves this helper, not the test that called it. Callers
        // therefore wrap it in ASSERT_NO_FATAL_FAILURE to stop before they use null handles.
        const FlutterDesktopEngineProperties properties = Properties();
        FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
        ASSERT_NE(engine, nullptr);
        messenger_ = FlutterDesktopEngineGetMessenger(engine);
        // From here on the engine belongs to the controller: destroying the controller ends the
        // engine as well, so no test destroys both.
        controller_ = FlutterDesktopViewControllerCreate(320, 240, engine);
        ASSERT_NE(controller_, nullptr);
        view_ = FlutterDesktopViewGetHWND(FlutterDesktopViewControllerGetView(controller_));
        // Must be read before SetParent below. Until then the parent is the engine's hidden
        // window, whose timer RunOneInboxPoll watches; afterwards GetParent would give
        // `top_level_`.
        engine_window_ = GetParent(view_);
        top_level_ =
            CreateWindowExW(0, L"STATIC", L"standin test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                            400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(top_level_, nullptr);
        SetParent(view_, top_level_);
        MoveWindow(view_, 0, 0, 360, 200, TRUE);
    }

    // Reads the file afresh on each call, so a result does not grow with later events; ask again
    // after pumping.
    std::vector<Json> Outbox() const { return ReadLines(outbox_); }

    // Compares whole objects: the order of members does not matter, but an extra or missing member
    // makes a line differ. Tests that care about order compare RawLines instead.
    bool OutboxHas(const Json& line) const {
        for (const Json& seen : Outbox()) {
            if (seen == line) return true;
        }
        return false;
    }

    // For events that must occur an exact number of times, where OutboxHas would not notice a
    // duplicate.
    int OutboxCount(const Json& line) const {
        int count = 0;
        for (const Json& seen : Outbox()) {
            count += seen == line ? 1 : 0;
        }
        return count;
    }

    // Adds no newline of its own, so a test can leave a line unfinished and complete it with a
    // second call.
    void Inbox(const std::string& text) { WriteFileText(inbox_, text, true); }

    // The engine handles inbox lines in order, each to its end, so once it has answered a line
    // appended now it has handled every line before it. A line nobody listens on is answered at
    // once in the outbox.
    bool WaitUntilInboxHandled() {
        // Each wait uses a channel name of its own, "test/barrier-1", then "test/barrier-2", so
        // the answer to an earlier barrier still in the outbox cannot end this wait early.
        static int serial = 0;
        const std::string channel = "test/barrier-" + std::to_string(++serial);
        // Whatever was written to the inbox before must end in a newline, otherwise the barrier
        // becomes part of that line and is not answered.
        Inbox("{\"channel\":\"" + channel + "\",\"method\":\"barrier\"}\n");
        if (!PumpUntil([&] {
                return OutboxHas({{"channel", channel}, {"reply", "notImplemented"}});
            })) {
            return false;
        }
        // What the handlers of the last poll posted to the engine's window.
        return RunPostedMessages();
    }

    std::wstring directory_, assets_, icu_, outbox_, inbox_;
    // The second argument contains a space, to show that arguments are passed on one by one and
    // not joined and split again. The pointers are to string literals, so they stay valid.
    std::vector<const char*> arguments_ = {"--first", "two words"};
    FlutterDesktopViewControllerRef controller_ = nullptr;
    // Obtained from the engine and not to be used once the engine is gone.
    FlutterDesktopMessengerRef messenger_ = nullptr;
    HWND view_ = nullptr;
    HWND engine_window_ = nullptr;
    HWND top_level_ = nullptr;
};

TEST_F(StandinEngineTest, CreationReportsThePropertiesAsGiven) {
    const FlutterDesktopEngineProperties properties = Properties();
    FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
    ASSERT_NE(engine, nullptr);

    // Member order and form are part of the interface: compare the text.
    nlohmann::ordered_json expected;
    // ordered_json keeps members in the order they are added, so these statements must follow the
    // order in which the engine writes them.
    expected["event"] = "engine";
    expected["assets"] = std::string(assets_.begin(), assets_.end());
    expected["icu"] = std::string(icu_.begin(), icu_.end());
    // The fixture creates no such file: the path is only reported, unlike the assets and ICU
    // paths, which must exist. The entrypoint was left null in Properties() and is expected as an
    // empty string.
    expected["aot"] = "data\\app.so";
    expected["entrypoint"] = "";
    expected["args"] = {"--first", "two words"};
    // The numbers are those of the enumerators chosen in Properties(): LowPowerPreference is 1,
    // RunOnSeparateThread 2 and DisabledImpeller 2. The accessibility mode was left at zero.
    expected["settings"]["gpu_preference"] = 1;
    expected["settings"]["ui_thread_policy"] = 2;
    expected["settings"]["accessibility_mode"] = 0;
    expected["settings"]["impeller_switch"] = 2;
    expected["settings"]["enable_flutter_gpu"] = true;
    // Comparing the full list also proves that creation writes exactly one line, and writes it at
    // once, since no message has been pumped yet.
    EXPECT_EQ(RawLines(outbox_), std::vector<std::string>{expected.dump()});

    // No view controller was made, so the engine still belongs to the test and is destroyed
    // directly.
    EXPECT_TRUE(FlutterDesktopEngineDestroy(engine));
    EXPECT_EQ(Outbox().back(), Json({{"event", "engine-destroyed"}}));
}

TEST_F(StandinEngineTest, NoEngineWithoutItsDataFiles) {
    const std::wstring missing = directory_ + L"\\missing";
    struct Case {
        const char* name;
        const wchar_t* assets;
        const wchar_t* icu;
    };
    // Each case spoils one path and leaves the other good, apart from the kind checks, which hand
    // over something that exists but is a file where a directory is needed or the reverse.
    for (const Case& c : {Case{"assets missing", missing.c_str(), icu_.c_str()},
                          Case{"icu missing", assets_.c_str(), missing.c_str()},
                          Case{"assets is a file", icu_.c_str(), icu_.c_str()},
                          Case{"icu is a directory", assets_.c_str(), assets_.c_str()},
                          Case{"no assets path", nullptr, icu_.c_str()}}) {
        FlutterDesktopEngineProperties properties = Properties();
        properties.assets_path = c.assets;
        properties.icu_data_path = c.icu;
        EXPECT_EQ(FlutterDesktopEngineCreate(&properties), nullptr) << c.name;
    }
    EXPECT_EQ(FlutterDesktopEngineCreate(nullptr), nullptr);
    // A refused creation must leave no trace: not even the "engine" line may be written.
    EXPECT_TRUE(Outbox().empty());
}

TEST_F(StandinEngineTest, RelativeDataPathsAreTakenFromTheExecutablesDirectory) {
    wchar_t executable[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, executable, MAX_PATH);
    std::wstring beside(executable);
    // Cuts the file name but keeps the separator: "C:\build\test.exe" has its last one at index 8,
    // so 9 characters remain, "C:\build\".
    beside.resize(beside.find_last_of(L"\\/") + 1);
    const std::wstring folder = L"standin-data-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW((beside + folder).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((beside + folder + L"\\flutter_assets").c_str(), nullptr));
    WriteFileText(beside + folder + L"\\icudtl.dat", "icu", false);
    // The working directory is elsewhere, so only the executable's directory can make this work.
    wchar_t previous_directory[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, previous_directory);
    SetCurrentDirectoryW(directory_.c_str());

    const std::wstring assets = folder + L"\\flutter_assets";
    const std::wstring icu = folder + L"\\icudtl.dat";
    FlutterDesktopEngineProperties properties = Properties();
    properties.assets_path = assets.c_str();
    properties.icu_data_path = icu.c_str();
    FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);

    // Restored and cleaned up before the assertion on `engine`, so a failure leaves neither a
    // changed working directory nor files beside the executable. TearDown also could not remove
    // `directory_` while it was the current directory.
    SetCurrentDirectoryW(previous_directory);
    DeleteFileW((beside + folder + L"\\icudtl.dat").c_str());
    RemoveDirectoryW((beside + folder + L"\\flutter_assets").c_str());
    RemoveDirectoryW((beside + folder).c_str());

    ASSERT_NE(engine, nullptr);
    // The outbox shows the relative path as it was given, not the full path it was resolved to.
    EXPECT_EQ(Outbox().front()["assets"], std::string(assets.begin(), assets.end()));
    FlutterDesktopEngineDestroy(engine);
}

TEST_F(StandinEngineTest, ViewIsAChildThatTheHostCanAdopt) {
    const FlutterDesktopEngineProperties properties = Properties();
    FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
    ASSERT_NE(engine, nullptr);
    controller_ = FlutterDesktopViewControllerCreate(320, 240, engine);
    ASSERT_NE(controller_, nullptr);
    EXPECT_EQ(FlutterDesktopViewControllerGetEngine(controller_), engine);
    view_ = FlutterDesktopViewGetHWND(FlutterDesktopViewControllerGetView(controller_));
    ASSERT_TRUE(IsWindow(view_));
    const LONG_PTR style = GetWindowLongPtrW(view_, GWL_STYLE);
    // Masks out the three bits that matter, so other style bits may vary. WS_VISIBLE is only the
    // view's own flag: under a hidden parent the view is still not on screen.
    EXPECT_EQ(style & (WS_CHILD | WS_CLIPSIBLINGS | WS_VISIBLE),
              WS_CHILD | WS_CLIPSIBLINGS | WS_VISIBLE);
    RECT client{};
    GetClientRect(view_, &client);
    // A client rectangle starts at 0,0, so right and bottom are the width and height asked for at
    // creation.
    EXPECT_EQ(client.right, 320);
    EXPECT_EQ(client.bottom, 240);

    top_level_ = CreateWindowExW(0, L"STATIC", L"standin test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                 0, 400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(top_level_, nullptr);
    SetParent(view_, top_level_);
    MoveWindow(view_, 0, 0, 360, 200, TRUE);
    EXPECT_EQ(GetParent(view_), top_level_);
    GetClientRect(view_, &client);
    EXPECT_EQ(client.right, 360);
    EXPECT_EQ(client.bottom, 200);
}

// Used for frame callbacks, with the address of an int as user data; that int must outlive the
// callback.
void CountFrame(void* count) { ++*static_cast<int*>(count); }

// As with the real engine: a frame once the engine runs (it gets its view) and one after each
// forced redraw, with no window on screen at all. The view stays a child of the engine's hidden
// window throughout, so nothing here can be painted.
TEST_F(StandinEngineTest, FramesComeAfterTheEngineRunsAndEachRedrawWithNoWindowVisible) {
    const FlutterDesktopEngineProperties properties = Properties();
    FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
    ASSERT_NE(engine, nullptr);
    int frames = 0;
    // Set before the view exists, so that it is already waiting when the first frame comes.
    FlutterDesktopEngineSetNextFrameCallback(engine, &CountFrame, &frames);
    controller_ = FlutterDesktopViewControllerCreate(320, 240, engine);
    ASSERT_NE(controller_, nullptr);
    view_ = FlutterDesktopViewGetHWND(FlutterDesktopViewControllerGetView(controller_));
    ASSERT_FALSE(IsWindowVisible(view_));
    EXPECT_EQ(frames, 0) << "the frame must come from the message loop";
    ASSERT_TRUE(PumpUntil([&] { return frames == 1; }));
    EXPECT_EQ(OutboxCount({{"event", "first-frame"}}), 1);

    // Runs once: later frames leave it alone; a callback set later waits for the next redraw.
    FlutterDesktopViewControllerForceRedraw(controller_);
    ASSERT_TRUE(RunPostedMessages());
    EXPECT_EQ(frames, 1);
    int later_frames = 0;
    FlutterDesktopEngineSetNextFrameCallback(engine, &CountFrame, &later_frames);
    // Nothing was redrawn since the callback was set: setting one must not cause a frame by
    // itself.
    ASSERT_TRUE(RunPostedMessages());
    EXPECT_EQ(later_frames, 0);
    FlutterDesktopViewControllerForceRedraw(controller_);
    EXPECT_EQ(later_frames, 0) << "the frame must come from the message loop, not the redraw";
    ASSERT_TRUE(PumpUntil([&] { return later_frames == 1; }));

    // A callback that sets the next one: that one waits for the frame after.
    struct Chain {
        // The callbacks are plain function pointers and cannot capture, so the engine travels with
        // the counters in their user data.
        FlutterDesktopEngineRef engine;
        int first = 0;
        int second = 0;
    } chain{engine};
    FlutterDesktopEngineSetNextFrameCallback(
        engine,
        [](void* data) {
            auto* c = static_cast<Chain*>(data);
            ++c->first;
            FlutterDesktopEngineSetNextFrameCallback(
                c->engine, [](void* inner) { ++static_cast<Chain*>(inner)->second; }, c);
        },
        &chain);
    FlutterDesktopViewControllerForceRedraw(controller_);
    ASSERT_TRUE(PumpUntil([&] { return chain.first == 1; }));
    // `first` has run and registered `second`. Draining the posted messages shows that no further
    // frame follows by itself and that `second` was not run in the same frame.
    ASSERT_TRUE(RunPostedMessages());
    EXPECT_EQ(chain.second, 0);
    FlutterDesktopViewControllerForceRedraw(controller_);
    ASSERT_TRUE(PumpUntil([&] { return chain.second == 1; }));

    // After the first frame and four redraws the event is still there once, and the first callback
    // has still run only once.
    EXPECT_EQ(OutboxCount({{"event", "first-frame"}}), 1);
    EXPECT_EQ(frames, 1);
    EXPECT_FALSE(IsWindowVisible(view_));
}

TEST_F(StandinEngineTest, InboxCallsReachTheChannelHandlerAndTheRepliesTheOutbox) {
    ASSERT_NO_FATAL_FAILURE(CreateShownView());
    RecordingHandler handler;
    handler.answer = [](FlutterDesktopMessengerRef messenger,
                        const FlutterDesktopMessageResponseHandle* handle) {
        const flutter::EncodableValue result(
            flutter::EncodableMap{{flutter::EncodableValue("ok"), flutter::EncodableValue(true)}});
        const auto envelope =
            flutter::StandardMethodCodec::GetInstance().EncodeSuccessEnvelope(&result);
        FlutterDesktopMessengerSendResponse(messenger, handle, envelope->data(), envelope->size());
    };
    FlutterDesktopMessengerSetCallback(messenger_, "test/answers", &RecordingHandler::OnMessage,
                                       &handler);

    // The second line arrives in two writes, as a slow writer would leave it.
    Inbox(
        R"({"channel":"test/answers","method":"refresh","args":{"n":5,"big":5000000000,"l":[1.5,null]}})"
        "\n"
        R"({"channel":"test/answers",)");
    ASSERT_TRUE(PumpUntil([&] { return handler.calls.size() == 1; }));
    // A marker line would complete the unfinished one: wait for one more poll instead.
    ASSERT_TRUE(RunOneInboxPoll(engine_window_));
    // The unfinished line must be left alone by the poll: not delivered as a call here, and not
    // rejected in the check that follows.
    ASSERT_EQ(handler.calls.size(), 1u);
    for (const Json& line : Outbox()) {
        ASSERT_NE(line.value("event", ""), "inbox-rejected") << "the unfinished line was taken";
    }
    EXPECT_EQ(handler.calls[0].channel, "test/answers");
    EXPECT_EQ(handler.calls[0].method, "refresh");
    // The comparison includes the type of each value. 5 fits in 32 bits and arrives as an int,
    // 5000000000 is above 2147483647 and arrives as a 64-bit integer, 1.5 as a double and JSON
    // null as the null value.
    const flutter::EncodableValue expected_arguments(flutter::EncodableMap{
        {flutter::EncodableValue("n"), flutter::EncodableValue(5)},
        {flutter::EncodableValue("big"), flutter::EncodableValue(std::int64_t{5000000000})},
        {flutter::EncodableValue("l"),
         flutter::EncodableValue(
             flutter::EncodableList{flutter::EncodableValue(1.5), flutter::EncodableValue()})}});
    EXPECT_EQ(handler.calls[0].arguments, expected_arguments);

    // Together with the earlier fragment this makes {"channel":"test/answers","method":"second"},
    // a call without "args".
    Inbox("\"method\":\"second\"}\n");
    ASSERT_TRUE(PumpUntil([&] { return handler.calls.size() == 2; }));
    EXPECT_EQ(handler.calls[1].method, "second");
    EXPECT_EQ(
        OutboxCount(Json::parse(R"({"channel":"test/answers","reply":{"result":{"ok":true}}})")),
        2);
}

TEST_F(StandinEngineTest, EveryWayOfAnsweringIsReportedAndBadHandlesAreHarmless) {
    ASSERT_NO_FATAL_FAILURE(CreateShownView());
    RecordingHandler errors;
    errors.answer = [](FlutterDesktopMessengerRef messenger,
                       const FlutterDesktopMessageResponseHandle* handle) {
        const flutter::EncodableValue details(7);
        const auto envelope = flutter::StandardMethodCodec::GetInstance().EncodeErrorEnvelope(
            "bad", "it failed", &details);
        FlutterDesktopMessengerSendResponse(messenger, handle, envelope->data(), envelope->size());
        // A second answer to the same call must not reach the outbox as a reply.
        FlutterDesktopMessengerSendResponse(messenger, handle, envelope->data(), envelope->size());
    };
    RecordingHandler empty;
    empty.answer = [](FlutterDesktopMessengerRef messenger,
                      const FlutterDesktopMessageResponseHandle* handle) {
        // An empty response is how a host says "not implemented", and the outbox must report it as
        // such.
        FlutterDesktopMessengerSendResponse(messenger, handle, nullptr, 0);
    };
    RecordingHandler silent;  // never answers
    FlutterDesktopMessengerSetCallback(messenger_, "test/errors", &RecordingHandler::OnMessage,
                                       &errors);
    FlutterDesktopMessengerSetCallback(messenger_, "test/empty", &RecordingHandler::OnMessage,
                                       &empty);
    FlutterDesktopMessengerSetCallback(messenger_, "test/silent", &RecordingHandler::OnMessage,
                                       &silent);
    // Shares the `silent` handler on purpose: if removing the callback below had no effect, the
    // call would be counted in `silent.calls`, which must end up at 1.
    FlutterDesktopMessengerSetCallback(messenger_, "test/removed", &RecordingHandler::OnMessage,
                                       &silent);
    // A null callback removes the handler, so the channel must then behave like one nobody ever
    // listened on.
    FlutterDesktopMessengerSetCallback(messenger_, "test/removed", nullptr, nullptr);

    Inbox(
        "{\"channel\":\"test/errors\",\"method\":\"a\"}\n"
        "{\"channel\":\"test/empty\",\"method\":\"b\"}\n"
        "{\"channel\":\"test/silent\",\"method\":\"c\"}\n"
        "{\"channel\":\"test/removed\",\"method\":\"d\"}\n"
        "{\"channel\":\"nobody/listens\",\"method\":\"e\"}\n"
        "not json\n");
    ASSERT_TRUE(WaitUntilInboxHandled());

    EXPECT_EQ(
        OutboxCount(Json::parse(
            R"({"channel":"test/errors","reply":{"error":{"code":"bad","message":"it failed","details":7}}})")),
        1);
    // Comes from the second answer in `errors`: the first one used up the handle.
    EXPECT_EQ(OutboxCount({{"event", "unknown-response-handle"}}), 1);
    EXPECT_TRUE(OutboxHas({{"channel", "test/empty"}, {"reply", "notImplemented"}}));
    EXPECT_TRUE(OutboxHas({{"channel", "test/removed"}, {"reply", "notImplemented"}}));
    EXPECT_TRUE(OutboxHas({{"channel", "nobody/listens"}, {"reply", "notImplemented"}}));
    for (const Json& line : Outbox()) {
        EXPECT_NE(line.value("channel", ""), "test/silent");
    }
    bool rejected = false;
    for (const Json& line : Outbox()) {
        // The event is tested first because `line` is const, and reading a missing "line" member
        // from a const object is not allowed. Only rejected lines are relied on to have it.
        rejected =
            rejected || (line.value("event", "") == "inbox-rejected" && line["line"] == "not json");
    }
    EXPECT_TRUE(rejected);
    EXPECT_EQ(silent.calls.size(), 1u);

    // The call left unanswered is told when the engine goes away, and only that one.
    FlutterDesktopViewControllerDestroy(std::exchange(controller_, nullptr));
    std::vector<Json> unanswered;
    for (const Json& line : Outbox()) {
        if (line.value("event", "") == "unanswered-call") unanswered.push_back(line);
    }
    // Channels that answered, were removed or had no listener must not appear, so the full list is
    // compared and not just searched.
    EXPECT_EQ(unanswered,
              (std::vector<Json>{
                  {{"event", "unanswered-call"}, {"channel", "test/silent"}, {"method", "c"}}}));
    // The last line, so the unanswered call was reported before it.
    EXPECT_EQ(Outbox().back(), Json({{"event", "engine-destroyed"}}));
}

TEST_F(StandinEngineTest, HostMessagesGoToTheOutboxAndRepliesComeBackEmptyLater) {
    ASSERT_NO_FATAL_FAILURE(CreateShownView());
    const auto call = EncodeCall(
        "snapshot", flutter::EncodableValue(flutter::EncodableMap{
                        {flutter::EncodableValue("iface"), flutter::EncodableValue("eth0")},
                        {flutter::EncodableValue("wifi"), flutter::EncodableValue(true)}}));
    ASSERT_TRUE(FlutterDesktopMessengerSend(messenger_, "test/host", call.data(), call.size()));
    const std::uint8_t not_a_call[] = {0xff, 0x01};
    struct Reply {
        int calls = 0;
        // Starts at a value the reply must not have, so that the 0 checked below can only come
        // from the callback.
        std::size_t size = 99;
    } reply;
    ASSERT_TRUE(FlutterDesktopMessengerSendWithReply(
        messenger_, "test/raw", not_a_call, sizeof(not_a_call),
        [](const uint8_t*, size_t size, void* user_data) {
            auto* r = static_cast<Reply*>(user_data);
            ++r->calls;
            r->size = size;
        },
        &reply));
    EXPECT_EQ(reply.calls, 0)
        << "the reply must come from the message loop, not from inside the send";
    ASSERT_TRUE(PumpUntil([&] { return reply.calls == 1; }));
    EXPECT_EQ(reply.size, 0u);

    EXPECT_EQ(RawLines(outbox_).at(1),
              R"({"channel":"test/host","method":"snapshot","args":{"iface":"eth0","wifi":true}})");
    // Bytes that do not decode as a method call are reported in hexadecimal instead, two digits
    // each: 0xff, 0x01 give "ff01".
    EXPECT_EQ(RawLines(outbox_).at(2), R"({"channel":"test/raw","bytes":"ff01"})");
}

bool DelegateHandlingSize(HWND, UINT message, WPARAM, LPARAM, void* user_data, LRESULT* result) {
    // Counts each message offered, including those it then declines by returning false. Only for
    // WM_SIZE does it claim the message and supply the result.
    ++*static_cast<int*>(user_data);
    if (message == WM_SIZE) {
        *result = 42;
        return true;
    }
    return false;
}

TEST_F(StandinEngineTest, TopLevelMessagesGoToPluginDelegatesAndPrivateOnesShowInTheOutbox) {
    ASSERT_NO_FATAL_FAILURE(CreateShownView());
    FlutterDesktopEngineRef engine = FlutterDesktopViewControllerGetEngine(controller_);
    FlutterDesktopPluginRegistrarRef registrar =
        FlutterDesktopEngineGetPluginRegistrar(engine, "TestPlugin");
    // A registrar is kept by name: the same name gives the same one back, another name a different
    // one.
    EXPECT_EQ(FlutterDesktopEngineGetPluginRegistrar(engine, "TestPlugin"), registrar);
    EXPECT_NE(FlutterDesktopEngineGetPluginRegistrar(engine, "OtherPlugin"), registrar);
    // Asking for a registrar is not yet reported. The "plugin" line appears once the registrar is
    // put to use, and then only once, however many uses follow; "OtherPlugin" is never used and so
    // never reported.
    EXPECT_FALSE(OutboxHas({{"event", "plugin"}, {"name", "TestPlugin"}}));
    int offered = 0;
    FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
        registrar, &DelegateHandlingSize, &offered);
    EXPECT_EQ(FlutterDesktopPluginRegistrarGetMessenger(registrar), messenger_);
    EXPECT_EQ(FlutterDesktopViewGetHWND(FlutterDesktopPluginRegistrarGetView(registrar)), view_);
    EXPECT_EQ(OutboxCount({{"event", "plugin"}, {"name", "TestPlugin"}}), 1);
    EXPECT_FALSE(OutboxHas({{"event", "plugin"}, {"name", "OtherPlugin"}}));

    LRESULT result = 0;
    EXPECT_TRUE(FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, top_level_,
                                                                     WM_SIZE, 0, 0, &result));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, top_level_,
                                                                      0x8011, 0, 0, &result));
    EXPECT_FALSE(FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, top_level_,
                                                                      WM_APP, 0, 0, &result));
    EXPECT_FALSE(FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, top_level_,
                                                                      0xC000, 0, 0, &result));
    // WM_SIZE and the three messages the delegate declined. After it is unregistered the count
    // must stay at 4.
    EXPECT_EQ(offered, 4);
    FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(registrar,
                                                                      &DelegateHandlingSize);
    EXPECT_FALSE(FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_, top_level_,
                                                                      WM_SIZE, 0, 0, &result));
    EXPECT_EQ(offered, 4);

    std::vector<int> private_messages;
    for (const Json& line : Outbox()) {
        if (line.value("event", "") == "window-message")
            private_messages.push_back(line["message"].get<int>());
    }
    // Only messages from WM_APP (0x8000) to 0xBFFF are private to an application. 0xC000 begins
    // the range of registered messages and WM_SIZE belongs to the system, so neither is listed.
    EXPECT_EQ(private_messages, (std::vector<int>{0x8011, WM_APP}));

    FlutterDesktopEngineReloadSystemFonts(engine);
    EXPECT_EQ(Outbox().back(), Json({{"event", "reload-system-fonts"}}));
}

// A global, because the destruction handler receives the registrar and no user data, and a lambda
// passed as a function pointer cannot capture a local.
FlutterDesktopPluginRegistrarRef g_destroyed_registrar = nullptr;

TEST_F(StandinEngineTest, DestroyingTheControllerEndsViewAndEngineAndTellsThePlugins) {
    ASSERT_NO_FATAL_FAILURE(CreateShownView());
    FlutterDesktopEngineRef engine = FlutterDesktopViewControllerGetEngine(controller_);
    FlutterDesktopPluginRegistrarRef registrar =
        FlutterDesktopEngineGetPluginRegistrar(engine, "TestPlugin");
    g_destroyed_registrar = nullptr;
    FlutterDesktopPluginRegistrarSetDestructionHandler(
        registrar, [](FlutterDesktopPluginRegistrarRef gone) { g_destroyed_registrar = gone; });
    // Work the engine has posted to itself and not yet run: the first frame, and a reply.
    int late_calls = 0;
    // Still in time for the first frame: CreateShownView pumps no messages, so that frame has not
    // run.
    FlutterDesktopEngineSetNextFrameCallback(engine, &CountFrame, &late_calls);
    const std::uint8_t message[] = {0x01};
    ASSERT_TRUE(FlutterDesktopMessengerSendWithReply(
        messenger_, "test/host", message, sizeof(message),
        [](const uint8_t*, size_t, void* calls) { ++*static_cast<int*>(calls); }, &late_calls));

    FlutterDesktopViewControllerDestroy(std::exchange(controller_, nullptr));
    // The view goes with its controller even though it is now a child of the test's own window,
    // which remains for TearDown to destroy.
    EXPECT_FALSE(IsWindow(view_));
    // Compares the pointer only; the registrar itself must no longer be used at this point.
    EXPECT_EQ(g_destroyed_registrar, registrar);
    EXPECT_EQ(Outbox().back(), Json({{"event", "engine-destroyed"}}));
    // Nothing the engine posted to itself may run after it is gone.
    ASSERT_TRUE(RunPostedMessages());
    EXPECT_EQ(late_calls, 0);
}

}  // namespace
