// Each plugin library, loaded as the host loads it, claims its channel and answers "not
// implemented" through the engine.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "flutter_windows.h"

namespace {

// One plugin library: the DLL to load, the function it exports for registration, the name its
// registrar is asked for, and the channel it must claim. The registrar name is also what the
// outbox reports and what names the test.
struct PluginCase {
    const wchar_t* library;
    const char* registration;
    const char* registrar_name;
    const char* channel;
};

// Sets up a minimal data directory with outbox and inbox for one engine, without a window or view.
// The directory is named by process id alone, so it is the same for each case in a process, and
// TearDown has to empty it for the next.
class StandinPluginTest : public testing::TestWithParam<PluginCase> {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH, temp);
        directory_ = std::filesystem::path(temp) /
                     ("standin-plugin-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(directory_ / "flutter_assets");
        std::ofstream(directory_ / "icudtl.dat") << "icu";
        SetEnvironmentVariableW(L"FLUTTER_STANDIN_OUTBOX", (directory_ / "outbox.jsonl").c_str());
        SetEnvironmentVariableW(L"FLUTTER_STANDIN_INBOX", (directory_ / "inbox.jsonl").c_str());
    }

    void TearDown() override {
        SetEnvironmentVariableW(L"FLUTTER_STANDIN_OUTBOX", nullptr);
        SetEnvironmentVariableW(L"FLUTTER_STANDIN_INBOX", nullptr);
        // With an error code remove_all does not throw, so a file that cannot be deleted does not
        // fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    // Returns an empty string while the outbox does not exist, so searching it simply finds
    // nothing.
    std::string OutboxText() const {
        std::ifstream in(directory_ / "outbox.jsonl", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path directory_;
};

TEST_P(StandinPluginTest, RegistersAndAnswersCallsOnItsChannelAsNotImplemented) {
    const PluginCase& plugin = GetParam();
    HMODULE library = LoadLibraryW(plugin.library);
    ASSERT_NE(library, nullptr) << "error " << GetLastError();
    using Registration = void (*)(FlutterDesktopPluginRegistrarRef);
    const auto registration = reinterpret_cast<Registration>(
        reinterpret_cast<void*>(GetProcAddress(library, plugin.registration)));
    ASSERT_NE(registration, nullptr);

    const std::wstring assets = (directory_ / "flutter_assets").wstring();
    const std::wstring icu = (directory_ / "icudtl.dat").wstring();
    FlutterDesktopEngineProperties properties{};
    properties.assets_path = assets.c_str();
    properties.icu_data_path = icu.c_str();
    FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
    ASSERT_NE(engine, nullptr);
    // Calls into the library as the host would; the plugin sets its channel handler here, before
    // the call is written to the inbox.
    registration(FlutterDesktopEngineGetPluginRegistrar(engine, plugin.registrar_name));
    // The stream is a temporary and is closed at the end of the statement, so the whole line,
    // newline included, is in the file before the first poll.
    std::ofstream(directory_ / "inbox.jsonl", std::ios::binary)
        << R"({"channel":")" << plugin.channel << R"(","method":"anything"})"
        << "\n";

    // Searched for as text, so member order and the absence of spaces count. For the tray manager
    // the reply line is {"channel":"tray_manager","reply":"notImplemented"}.
    const std::string plugin_line =
        std::string(R"({"event":"plugin","name":")") + plugin.registrar_name + "\"}";
    const std::string reply_line =
        std::string(R"({"channel":")") + plugin.channel + R"(","reply":"notImplemented"})";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends on the reply or after five seconds. Running out of time is not reported here: the
    // expectations below then fail and print the outbox.
    while (OutboxText().find(reply_line) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The engine goes before the library, since the handlers the plugin registered are code inside
    // that DLL.
    FlutterDesktopEngineDestroy(engine);
    FreeLibrary(library);

    const std::string outbox = OutboxText();
    EXPECT_NE(outbox.find(plugin_line), std::string::npos) << outbox;
    EXPECT_NE(outbox.find(reply_line), std::string::npos) << outbox;
}

// Runs the test once for each library. The registrar name serves as the suffix of the test name,
// so it has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Libraries, StandinPluginTest,
    testing::Values(
        PluginCase{L"file_selector_windows_plugin.dll", "FileSelectorWindowsRegisterWithRegistrar",
                   "FileSelectorWindows", "file_selector_windows"},
        PluginCase{L"flutter_udid_plugin.dll", "FlutterUdidPluginCApiRegisterWithRegistrar",
                   "FlutterUdidPluginCApi", "flutter_udid"},
        PluginCase{L"screen_retriever_windows_plugin.dll",
                   "ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar",
                   "ScreenRetrieverWindowsPluginCApi", "screen_retriever_windows"},
        PluginCase{L"tray_manager_plugin.dll", "TrayManagerPluginRegisterWithRegistrar",
                   "TrayManagerPlugin", "tray_manager"},
        PluginCase{L"url_launcher_windows_plugin.dll", "UrlLauncherWindowsRegisterWithRegistrar",
                   "UrlLauncherWindows", "url_launcher_windows"},
        PluginCase{L"window_manager_plugin.dll", "WindowManagerPluginRegisterWithRegistrar",
                   "WindowManagerPlugin", "window_manager"}),
    [](const testing::TestParamInfo<PluginCase>& info) {
        return std::string(info.param.registrar_name);
    });

}  // namespace
