/*
 * Runs the engine on a window of its own that is not shown and whose messages drive the work: a
 * timer polls the inbox, and posted messages produce frames and send empty replies. This happens
 * while the creating thread dispatches messages. Create checks the data files, makes the window
 * and then writes the start line; the destructor reports what is left and closes the window.
 * Callbacks may delete the engine, so the loops that make them keep a copy of the shared alive_
 * flag and stop once it is false.
 */
#include "win32/engine.h"

#include <algorithm>
#include <utility>

#include "outbox_events.h"
#include "win32/engine_properties.h"
#include "win32/view.h"
#include "win32/window_class.h"

namespace {

constexpr wchar_t kEngineWindowClass[] = L"FlutterStandinEngineWindow";
constexpr UINT_PTR kInboxTimer = 1;
constexpr UINT kInboxPollMilliseconds = 50;
constexpr UINT kFrameMessage = WM_APP + 1;
constexpr UINT kRunRepliesMessage = WM_APP + 2;

// Windows sets aside WM_APP (0x8000) to 0xBFFF for an application's private messages; registered
// messages start at 0xC000.
bool IsPrivateMessage(UINT message) { return message >= WM_APP && message <= 0xBFFF; }

}  // namespace

FlutterDesktopEngine::FlutterDesktopEngine() = default;

std::unique_ptr<FlutterDesktopEngine> FlutterDesktopEngine::Create(
    const FlutterDesktopEngineProperties& properties) {
    // Tested before anything is created, so a failure here leaves no window and writes nothing to
    // the outbox.
    if (!flutter_standin::DataFilesPresent(properties)) {
        return nullptr;
    }
    std::unique_ptr<FlutterDesktopEngine> engine(new FlutterDesktopEngine());
    if (!engine->CreateWindowAndTimer()) {
        return nullptr;
    }
    flutter_standin::EngineStartEvent start = flutter_standin::DescribeProperties(properties);
    engine->entrypoint_arguments_ = start.entrypoint_arguments;
    engine->WriteOutbox(flutter_standin::EngineStartLine(start));
    return engine;
}

// The order matters. The flag is cleared first, so a loop further up the stack stops when its
// callback returns. Registrars are told while the window and the other members still exist, and
// unanswered calls are reported before the line that ends the engine's output.
FlutterDesktopEngine::~FlutterDesktopEngine() {
    *alive_ = false;
    if (window_ != nullptr) {
        KillTimer(window_, kInboxTimer);
    }
    for (const auto& registrar : registrars_) {
        registrar->NotifyDestroyed();
    }
    messenger_.ReportUnansweredCalls();
    WriteOutbox(flutter_standin::EngineDestroyedLine());
    if (window_ != nullptr) {
        // Cleared first because DestroyWindow sends messages to the window procedure before it
        // returns, while this object is already being torn down.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

bool FlutterDesktopEngine::CreateWindowAndTimer() {
    if (!flutter_standin::EnsureWindowClass(kEngineWindowClass, &WindowProcedure, 0)) {
        return false;
    }
    // A popup of zero size without the visible style, so nothing appears on screen. The last
    // argument hands the engine to the window procedure through the creation data.
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kEngineWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, flutter_standin::ThisModule(), this);
    if (window_ == nullptr) {
        return false;
    }
    if (inbox_.configured()) {
        // Without a callback the timer arrives as WM_TIMER in WindowProcedure, at most about 20
        // times a second.
        SetTimer(window_, kInboxTimer, kInboxPollMilliseconds, nullptr);
    }
    return true;
}

LRESULT CALLBACK FlutterDesktopEngine::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                                       LPARAM lparam) {
    auto* engine = flutter_standin::WindowOwner<FlutterDesktopEngine>(window, message, lparam);
    // Without an engine for the window, each message gets the default handling.
    if (engine != nullptr) {
        switch (message) {
            case WM_TIMER:
                if (wparam == kInboxTimer) {
                    // The engine may be gone when this returns, so the code after it must not use
                    // the pointer; the same holds for the handlers below.
                    engine->PollInbox();
                    return 0;
                }
                break;
            case kFrameMessage:
                engine->ProduceFrame();
                return 0;
            case kRunRepliesMessage:
                engine->RunPendingReplies();
                return 0;
            default:
                break;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Returns the registrar already made for this name or adds one. Each is allocated separately, so
// pointers handed out earlier stay valid when the list grows.
FlutterDesktopPluginRegistrar* FlutterDesktopEngine::Registrar(std::string_view name) {
    for (const auto& registrar : registrars_) {
        if (registrar->name() == name) {
            return registrar.get();
        }
    }
    registrars_.push_back(
        std::make_unique<FlutterDesktopPluginRegistrar>(*this, std::string(name)));
    return registrars_.back().get();
}

void FlutterDesktopEngine::NoteHostMessage(std::string line) {
    // Written before the text is moved into last_host_message_, which would leave line without its
    // content.
    WriteOutbox(line);
    last_host_message_ = std::move(line);
    if (view_ != nullptr) {
        view_->Invalidate();
    }
}

void FlutterDesktopEngine::PollInbox() {
    // The copy keeps the flag readable after the engine is deleted.
    const auto alive = alive_;
    for (const std::string& line : inbox_.TakeNewLines()) {
        messenger_.DeliverInboxLine(line);
        // If delivering a line ended the engine, the lines after it are dropped, since messenger_
        // no longer exists.
        if (!*alive) {
            return;
        }
    }
}

void FlutterDesktopEngine::SetNextFrameCallback(VoidCallback callback, void* user_data) {
    // There is one slot: a second call before the next frame replaces the first callback. Setting
    // it does not schedule a frame.
    next_frame_ = PendingCallback{callback, user_data};
}

// Posted to the engine's own window, never painted: a window that is not visible gets no paint
// (Wine may or may not paint it), and the real engine renders regardless.
void FlutterDesktopEngine::ScheduleFrame() {
    // Keeps at most one frame message waiting, however often a frame is asked for. The flag is set
    // from the result of the post, so after a failed post the next call tries again.
    if (!frame_scheduled_) {
        frame_scheduled_ = PostMessageW(window_, kFrameMessage, 0, 0) != FALSE;
    }
}

void FlutterDesktopEngine::ProduceFrame() {
    // Reset before the callback runs, so that the callback can schedule the following frame.
    frame_scheduled_ = false;
    if (!first_frame_written_) {
        first_frame_written_ = true;
        WriteOutbox(flutter_standin::FirstFrameLine());
    }
    // Taken out first: a callback that sets the next one must not run it in this frame.
    const PendingCallback pending = std::exchange(next_frame_, PendingCallback{});
    if (pending.callback != nullptr) {
        // Uses a local copy and comes last, so no member is touched if the callback deletes the
        // engine.
        pending.callback(pending.user_data);
    }
}

// The reply is queued, not called here, so the caller returns before its callback runs.
void FlutterDesktopEngine::PostEmptyReply(FlutterDesktopBinaryReply reply, void* user_data) {
    pending_replies_.push_back(PendingReply{reply, user_data});
    // One message serves the whole queue: three calls before it is handled post one message and
    // run three replies.
    if (pending_replies_.size() == 1) {
        PostMessageW(window_, kRunRepliesMessage, 0, 0);
    }
}

void FlutterDesktopEngine::RunPendingReplies() {
    const auto alive = alive_;
    // Emptying the queue first means a reply that queues another finds size 1 and posts a new
    // message. The list being walked belongs to this loop, not to the engine, so it outlives a
    // deletion.
    for (const PendingReply& pending : std::exchange(pending_replies_, {})) {
        pending.reply(nullptr, 0, pending.user_data);
        if (!*alive) {
            return;
        }
    }
}

bool FlutterDesktopEngine::HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam, LRESULT* result) {
    // The range limits what is logged; delegates are offered each message.
    if (IsPrivateMessage(message)) {
        WriteOutbox(flutter_standin::WindowMessageLine(message));
    }
    const auto alive = alive_;
    // A copy, because delegates can add or remove entries while they run. One added during this
    // round is first asked at the next message.
    const std::vector<TopLevelDelegate> delegates = top_level_delegates_;
    for (const TopLevelDelegate& entry : delegates) {
        if (!IsDelegateRegistered(entry)) {
            continue;  // removed by an earlier delegate of this round
        }
        LRESULT delegate_result = 0;
        const bool handled =
            entry.delegate(window, message, wparam, lparam, entry.user_data, &delegate_result);
        // Tested before the alive flag: a delegate that handled the message and deleted the engine
        // still counts, and just locals and the caller's result are used from here.
        if (handled) {
            if (result != nullptr) {
                *result = delegate_result;
            }
            return true;
        }
        // Must precede the next round, which reads top_level_delegates_ again.
        if (!*alive) {
            return false;
        }
    }
    return false;
}

// An entry is identified by registrar and delegate together, the same pair that
// RemoveTopLevelDelegate matches.
bool FlutterDesktopEngine::IsDelegateRegistered(const TopLevelDelegate& entry) const {
    return std::any_of(
        top_level_delegates_.begin(), top_level_delegates_.end(), [&](const auto& known) {
            return known.registrar == entry.registrar && known.delegate == entry.delegate;
        });
}

void FlutterDesktopEngine::AddTopLevelDelegate(FlutterDesktopPluginRegistrarRef registrar,
                                               FlutterDesktopWindowProcCallback delegate,
                                               void* user_data) {
    if (delegate == nullptr) {
        return;
    }
    // Registering the same pair again replaces its user data and moves it to the end of the
    // calling order, so a delegate is not called twice for one message.
    RemoveTopLevelDelegate(registrar, delegate);
    top_level_delegates_.push_back(TopLevelDelegate{registrar, delegate, user_data});
}

// Removing a pair that is not registered changes nothing. A round already running notices the
// removal through IsDelegateRegistered.
void FlutterDesktopEngine::RemoveTopLevelDelegate(FlutterDesktopPluginRegistrarRef registrar,
                                                  FlutterDesktopWindowProcCallback delegate) {
    std::erase_if(top_level_delegates_, [&](const TopLevelDelegate& known) {
        return known.registrar == registrar && known.delegate == delegate;
    });
}
