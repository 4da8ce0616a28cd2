// The engine: what the host started it with, its messenger and registrars, and a hidden window of
// its own on the platform thread for the inbox timer and for work posted to itself. No Dart runs.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "flutter_windows.h"
#include "win32/inbox_file.h"
#include "win32/messenger.h"
#include "win32/outbox_file.h"
#include "win32/plugin_registrar.h"

struct FlutterDesktopView;

struct FlutterDesktopEngine {
public:
    // Null when the assets directory or the ICU data file is missing, or the window cannot be made.
    static std::unique_ptr<FlutterDesktopEngine> Create(
        const FlutterDesktopEngineProperties& properties);
    ~FlutterDesktopEngine();
    FlutterDesktopEngine(const FlutterDesktopEngine&) = delete;
    FlutterDesktopEngine& operator=(const FlutterDesktopEngine&) = delete;

    // Parent of the view until the host adopts it.
    HWND window() const { return window_; }
    FlutterDesktopMessenger* messenger() { return &messenger_; }
    FlutterDesktopPluginRegistrar* Registrar(std::string_view name);

    FlutterDesktopView* view() const { return view_; }
    void set_view(FlutterDesktopView* view) { view_ = view; }

    const std::vector<std::string>& entrypoint_arguments() const { return entrypoint_arguments_; }
    const std::string& last_host_message() const { return last_host_message_; }

    void WriteOutbox(std::string_view line) { outbox_.WriteLine(line); }
    // Written to the outbox and shown by the view.
    void NoteHostMessage(std::string line);

    void SetNextFrameCallback(VoidCallback callback, void* user_data);
    // Asks for a frame, as running the engine or a forced redraw does. Frames come from the message
    // loop whether or not any window is visible; requests made before it runs make one frame.
    void ScheduleFrame();
    // A reply from a Dart side that has no listeners, delivered later on the platform thread.
    void PostEmptyReply(FlutterDesktopBinaryReply reply, void* user_data);

    bool HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                  LRESULT* result);
    void AddTopLevelDelegate(FlutterDesktopPluginRegistrarRef registrar,
                             FlutterDesktopWindowProcCallback delegate, void* user_data);
    void RemoveTopLevelDelegate(FlutterDesktopPluginRegistrarRef registrar,
                                FlutterDesktopWindowProcCallback delegate);

    // False once the engine is gone: callers that ran foreign code check it before going on.
    std::shared_ptr<const bool> alive() const { return alive_; }

private:
    struct PendingCallback {
        VoidCallback callback = nullptr;
        void* user_data = nullptr;
    };
    struct PendingReply {
        FlutterDesktopBinaryReply reply = nullptr;
        void* user_data = nullptr;
    };
    struct TopLevelDelegate {
        FlutterDesktopPluginRegistrarRef registrar = nullptr;
        FlutterDesktopWindowProcCallback delegate = nullptr;
        void* user_data = nullptr;
    };

    FlutterDesktopEngine();
    bool CreateWindowAndTimer();
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam);
    void PollInbox();
    void ProduceFrame();
    void RunPendingReplies();
    bool IsDelegateRegistered(const TopLevelDelegate& entry) const;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    flutter_standin::OutboxFile outbox_;
    flutter_standin::InboxFile inbox_;
    FlutterDesktopMessenger messenger_{*this};
    std::vector<std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars_;
    std::vector<TopLevelDelegate> top_level_delegates_;
    std::vector<std::string> entrypoint_arguments_;
    std::string last_host_message_;
    FlutterDesktopView* view_ = nullptr;
    HWND window_ = nullptr;

    PendingCallback next_frame_;
    bool first_frame_written_ = false;
    bool frame_scheduled_ = false;
    std::vector<PendingReply> pending_replies_;
};
