/*
 * Tests the search for a running host and its activation against a staged desktop instead of the
 * real system. The fixture swaps the whole call table for fakes, which take their answers from the
 * `FakeDesktop` behind the global pointer and note most calls there as text. A test stages
 * windows, processes and states, calls one function, then checks its result, the recorded calls or
 * the changed state. The pointer is valid only between set-up and tear-down, so the fakes must not
 * run outside a test.
 */
#include "win32/single_instance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// The handles are mere numbers used as map keys and are never passed to the real system.
HWND Window(std::uintptr_t id) { return reinterpret_cast<HWND>(id); }

const HWND kTarget = Window(0x10);
const HWND kForeground = Window(0x20);
constexpr DWORD kOwnProcess = 100;
constexpr DWORD kOtherProcess = 200;
// The thread that activates, as the fakes report it; staged windows use other numbers unless a
// case is about this very thread.
constexpr DWORD kOwnThread = 7;
// Written out here instead of taken from the host's constants, so changing the constant alone
// makes tests fail.
constexpr wchar_t kHostClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// A staged desktop: windows with their class, title, process and thread, and processes with
// their image path. Every call of the system table is recorded in order.
struct FakeDesktop {
    struct WindowEntry {
        // An empty optional differs from an empty string: it stages a failing call.
        std::optional<std::wstring> class_name;  // none: GetClassNameW fails
        std::wstring title;
        DWORD process = 0;
        DWORD thread = 0;
    };
    struct ProcessEntry {
        std::optional<std::wstring> image_path;  // none: QueryFullProcessImageNameW fails
    };

    std::map<HWND, WindowEntry> windows;
    // The order in which the fake enumeration visits windows. It is kept apart from the map, which
    // sorts by handle; a window entered only in the map is never enumerated.
    std::vector<HWND> z_order;
    // A process id missing here stands for a process that cannot be opened, which sends the
    // ownership check to the title.
    std::map<DWORD, ProcessEntry> openable_processes;
    // What the direct lookup returns, staged separately so that a test can let it hit, miss or
    // name a window that must be rejected.
    HWND found_by_class_and_title = nullptr;
    // Opens minus closes. Anything but zero at the end of a test means that a handle leaked or was
    // closed too often.
    int open_process_handles = 0;

    // This state and the ones below belong to the desktop as a whole, not to a window, which is
    // enough because each test activates a single window.
    bool iconic = false;
    bool visible = true;
    LONG_PTR extended_style = 0;
    HWND foreground = nullptr;

    std::vector<std::string> calls;
};

// The fakes must be plain functions with the signatures of the system calls, so they cannot
// capture the fixture and reach its desktop through this pointer.
FakeDesktop* desktop = nullptr;

// Gives the known handles readable names in the recorded calls. Any other handle appears as a
// decimal number, so Window(0x43) becomes "67".
std::string Name(HWND window) {
    if (window == kTarget) return "target";
    if (window == kForeground) return "foreground";
    if (window == HWND_TOPMOST) return "HWND_TOPMOST";
    if (window == HWND_NOTOPMOST) return "HWND_NOTOPMOST";
    return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

void Record(std::string call) { desktop->calls.push_back(std::move(call)); }

HANDLE ProcessHandle(DWORD process) {
    // The shift keeps handles distinct from process ids: process 200 gets handle 3200, so an id
    // passed where a handle belongs matches no process.
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(process) << 4);
}

HWND WINAPI FakeFindWindow(LPCWSTR class_name, LPCWSTR title) {
    Record("FindWindowW");
    // Wrong arguments give null even when a window is staged, so a test that expects a direct hit
    // also checks the class and title asked for.
    const bool asked_right = class_name != nullptr && std::wstring(class_name) == kHostClass &&
                             title != nullptr && std::wstring(title) == L"Velmora";
    return asked_right ? desktop->found_by_class_and_title : nullptr;
}

BOOL WINAPI FakeEnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    Record("EnumWindows");
    for (HWND window : desktop->z_order) {
        // As with the real function, a FALSE from the callback ends the walk and becomes the
        // result.
        if (!callback(window, parameter)) {
            return FALSE;
        }
    }
    return TRUE;
}

int WINAPI FakeGetClassName(HWND window, LPWSTR buffer, int buffer_units) {
    // Recorded before any failure, so the last such entry names the last window the enumeration
    // looked at.
    Record("GetClassNameW(" + Name(window) + ")");
    const auto& name = desktop->windows[window].class_name;
    // Demanding room for 256 units makes the search tests fail if the caller's buffer is ever made
    // smaller. A window that was never staged gets an empty entry from the map and fails here as
    // well.
    if (!name || buffer_units < 256) {
        return 0;
    }
    name->copy(buffer, name->size());
    buffer[name->size()] = L'\0';
    return static_cast<int>(name->size());
}

DWORD WINAPI FakeGetWindowThreadProcessId(HWND window, LPDWORD process) {
    const auto& entry = desktop->windows[window];
    // The process pointer is optional, since activation also asks for the thread alone and passes
    // null.
    if (process != nullptr) {
        *process = entry.process;
    }
    Record("GetWindowThreadProcessId(" + Name(window) + ")");
    return entry.thread;
}

DWORD WINAPI FakeGetCurrentProcessId() { return kOwnProcess; }

HANDLE WINAPI FakeOpenProcess(DWORD access, BOOL inherit, DWORD process) {
    Record("OpenProcess");
    // Only the limited query right without inheritance opens a process. A request for more would
    // get null and turn the image cases into title cases.
    if (access != PROCESS_QUERY_LIMITED_INFORMATION || inherit ||
        !desktop->openable_processes.contains(process)) {
        return nullptr;
    }
    ++desktop->open_process_handles;
    return ProcessHandle(process);
}

BOOL WINAPI FakeQueryImageName(HANDLE process, DWORD flags, LPWSTR buffer, PDWORD units) {
    Record("QueryFullProcessImageNameW");
    for (const auto& [id, entry] : desktop->openable_processes) {
        // The strict comparison leaves room for the terminating zero, and the length reported back
        // does not count that zero.
        if (ProcessHandle(id) == process && flags == 0 && entry.image_path &&
            entry.image_path->size() < *units) {
            entry.image_path->copy(buffer, entry.image_path->size());
            buffer[entry.image_path->size()] = L'\0';
            *units = static_cast<DWORD>(entry.image_path->size());
            return TRUE;
        }
    }
    return FALSE;
}

BOOL WINAPI FakeCloseHandle(HANDLE) {
    // The handle itself is not examined, but closing one that was never opened would take the
    // count below zero and fail the tear-down check.
    --desktop->open_process_handles;
    return TRUE;
}

int WINAPI FakeGetWindowText(HWND window, LPWSTR buffer, int buffer_units) {
    Record("GetWindowTextW");
    // Cuts the title as the real call does, keeping one unit for the zero: a buffer of 256
    // receives at most 255 units of text.
    const std::wstring title = desktop->windows[window].title.substr(0, buffer_units - 1);
    title.copy(buffer, title.size());
    buffer[title.size()] = L'\0';
    return static_cast<int>(title.size());
}

// Neither this query nor the visibility query is recorded, which is why the expected activation
// sequence begins with ShowWindow.
BOOL WINAPI FakeIsIconic(HWND) { return desktop->iconic; }

BOOL WINAPI FakeIsWindowVisible(HWND) { return desktop->visible; }

BOOL WINAPI FakeShowWindow(HWND window, int command) {
    // An unexpected command is recorded as "?", which matches no expected text.
    const char* name = command == SW_RESTORE ? "SW_RESTORE" : command == SW_SHOW ? "SW_SHOW" : "?";
    Record("ShowWindow(" + Name(window) + ", " + name + ")");
    return TRUE;
}

LONG_PTR WINAPI FakeGetWindowLongPtr(HWND window, int index) {
    Record("GetWindowLongPtrW(" + Name(window) + ", " + std::to_string(index) + ")");
    return desktop->extended_style;
}

LONG_PTR WINAPI FakeSetWindowLongPtr(HWND window, int index, LONG_PTR value) {
    Record("SetWindowLongPtrW(" + Name(window) + ", " + std::to_string(index) + ")");
    const LONG_PTR previous = desktop->extended_style;
    // The new style is kept so that a test can check the resulting bits, not just that the call
    // was made.
    desktop->extended_style = value;
    return previous;
}

BOOL WINAPI FakeAllowSetForegroundWindow(DWORD process) {
    Record("AllowSetForegroundWindow(" + std::to_string(process) + ")");
    return TRUE;
}

HWND WINAPI FakeGetForegroundWindow() {
    Record("GetForegroundWindow");
    return desktop->foreground;
}

DWORD WINAPI FakeGetCurrentThreadId() {
    Record("GetCurrentThreadId");
    return kOwnThread;
}

BOOL WINAPI FakeAttachThreadInput(DWORD from, DWORD to, BOOL attach) {
    Record("AttachThreadInput(" + std::to_string(from) + ", " + std::to_string(to) + ", " +
           (attach ? "TRUE" : "FALSE") + ")");
    return TRUE;
}

void WINAPI FakeKeybdEvent(BYTE key, BYTE scan, DWORD flags, ULONG_PTR extra) {
    // Only Alt with zero scan code and extra data is recorded by name; anything else shows up as
    // "?" and fails the sequence.
    const bool alt = key == VK_MENU && scan == 0 && extra == 0;
    Record(std::string("keybd_event(") + (alt ? "VK_MENU" : "?") + ", " +
           (flags == 0                 ? "down"
            : flags == KEYEVENTF_KEYUP ? "up"
                                       : "?") +
           ")");
}

BOOL WINAPI FakeSetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags) {
    // Correct flags and zero coordinates leave the text short. Any deviation adds ", ?" to the
    // entry, so the expected strings check these arguments without listing them.
    const bool flags_right = flags == (SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW) && x == 0 &&
                             y == 0 && cx == 0 && cy == 0;
    Record("SetWindowPos(" + Name(window) + ", " + Name(after) + (flags_right ? "" : ", ?") + ")");
    return TRUE;
}

BOOL WINAPI FakeBringWindowToTop(HWND window) {
    Record("BringWindowToTop(" + Name(window) + ")");
    return TRUE;
}

BOOL WINAPI FakeSetForegroundWindow(HWND window) {
    Record("SetForegroundWindow(" + Name(window) + ")");
    return TRUE;
}

HWND WINAPI FakeSetActiveWindow(HWND window) {
    Record("SetActiveWindow(" + Name(window) + ")");
    // Null is also what the real call returns on failure. Activation ignores it, and the steps
    // after it must still appear in the record.
    return nullptr;
}

class SingleInstanceTest : public testing::Test {
protected:
    // The desktop must be in place before any fake runs, and the current table is copied before it
    // is overwritten.
    void SetUp() override {
        desktop = &desktop_;
        saved_ = InstanceCalls();
        // The assignment replaces the whole table. A member added to the struct but not named here
        // becomes null, so a test that reaches it cannot slip through to the real system.
        InstanceCalls() = SingleInstanceCalls{
            .find_window = FakeFindWindow,
            .enum_windows = FakeEnumWindows,
            .get_class_name = FakeGetClassName,
            .get_window_thread_process_id = FakeGetWindowThreadProcessId,
            .get_current_process_id = FakeGetCurrentProcessId,
            .open_process = FakeOpenProcess,
            .query_full_process_image_name = FakeQueryImageName,
            .close_handle = FakeCloseHandle,
            .get_window_text = FakeGetWindowText,
            .is_iconic = FakeIsIconic,
            .is_window_visible = FakeIsWindowVisible,
            .show_window = FakeShowWindow,
            .get_window_long_ptr = FakeGetWindowLongPtr,
            .set_window_long_ptr = FakeSetWindowLongPtr,
            .allow_set_foreground_window = FakeAllowSetForegroundWindow,
            .get_foreground_window = FakeGetForegroundWindow,
            .get_current_thread_id = FakeGetCurrentThreadId,
            .attach_thread_input = FakeAttachThreadInput,
            .keybd_event = FakeKeybdEvent,
            .set_window_pos = FakeSetWindowPos,
            .bring_window_to_top = FakeBringWindowToTop,
            .set_foreground_window = FakeSetForegroundWindow,
            .set_active_window = FakeSetActiveWindow,
        };
    }

    void TearDown() override {
        // The saved table goes back first, so no fake remains reachable once the desktop pointer
        // is cleared.
        InstanceCalls() = saved_;
        EXPECT_EQ(desktop_.open_process_handles, 0) << "a process handle was left open";
        desktop = nullptr;
    }

    // A window of the host class in another process whose image is tamsel.exe.
    void AddHostWindow(HWND window, DWORD process) {
        // The process id is the caller's choice: with kOwnProcess the same helper stages a window
        // that the search must reject despite its matching class, title and image.
        desktop_.windows[window] = {kHostClass, L"Velmora", process, 1};
        desktop_.openable_processes[process] = {L"C:\\Velmora\\tamsel.exe"};
        // Windows are enumerated in the order in which they were added.
        desktop_.z_order.push_back(window);
    }

    // Matches from the start of the entry, so "SetForegroundWindow" does not pick up
    // "AllowSetForegroundWindow".
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const {
        std::vector<std::string> matching;
        for (const std::string& call : desktop_.calls) {
            if (call.starts_with(prefix)) {
                matching.push_back(call);
            }
        }
        return matching;
    }

    // GoogleTest builds a new fixture object for each test, so each one starts with an empty
    // desktop and an empty record.
    FakeDesktop desktop_;

private:
    SingleInstanceCalls saved_{};
};

// --- IsOtherHostWindow ---------------------------------------------------------------------------

struct CandidateCase {
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    DWORD process;
    bool process_opens;
    // Used only if the process opens; none then stages an image name that cannot be read.
    std::optional<std::wstring> image_path;
    std::wstring title;
    bool expected;
};

class OtherHostWindowCases : public SingleInstanceTest,
                             public testing::WithParamInterface<CandidateCase> {};

TEST_P(OtherHostWindowCases, DecidesByImageNameOrTitle) {
    const CandidateCase& c = GetParam();
    desktop_.windows[kTarget] = {kHostClass, c.title, c.process, 1};
    // Without an entry the fake refuses to open the process, and the title has to decide.
    if (c.process_opens) {
        desktop_.openable_processes[c.process] = {c.image_path};
    }
    EXPECT_EQ(IsOtherHostWindow(kTarget), c.expected);
}

// The cases follow the branches of the check. For a process that opens, only the last part of the
// image path counts, in any case: a folder bearing the host's name or a longer file name is
// refused, and a matching title does not help. For one that does not open, the title must contain
// the product name in its exact case. The last two are refused by process id before the matching
// image is looked at.
INSTANTIATE_TEST_SUITE_P(
    Candidates, OtherHostWindowCases,
    testing::Values(
        CandidateCase{"image_named_host", kOtherProcess, true, L"C:\\Apps\\Velmora\\tamsel.exe",
                      L"", true},
        CandidateCase{"image_name_in_capitals", kOtherProcess, true, L"Z:\\APPS\\TAMSEL.EXE", L"",
                      true},
        CandidateCase{"image_name_mixed_case", kOtherProcess, true, L"C:\\x\\Tamsel.Exe", L"",
                      true},
        CandidateCase{"image_path_without_folder", kOtherProcess, true, L"tamsel.exe", L"", true},
        CandidateCase{"other_image_despite_title", kOtherProcess, true, L"C:\\x\\notepad.exe",
                      L"Velmora", false},
        CandidateCase{"host_name_only_as_folder", kOtherProcess, true,
                      L"C:\\tamsel.exe\\runner.exe", L"", false},
        CandidateCase{"longer_file_name", kOtherProcess, true, L"C:\\x\\tamsel.exe.old", L"",
                      false},
        CandidateCase{"image_unreadable_title_not_used", kOtherProcess, true, std::nullopt,
                      L"Velmora", false},
        CandidateCase{"closed_process_exact_title", kOtherProcess, false, std::nullopt, L"Velmora",
                      true},
        CandidateCase{"closed_process_title_with_text_around", kOtherProcess, false, std::nullopt,
                      L"Settings - Velmora (admin)", true},
        CandidateCase{"closed_process_title_other_case", kOtherProcess, false, std::nullopt,
                      L"VELMORA", false},
        CandidateCase{"closed_process_other_title", kOtherProcess, false, std::nullopt, L"Notepad",
                      false},
        CandidateCase{"own_process", kOwnProcess, true, L"C:\\x\\tamsel.exe", L"Velmora", false},
        CandidateCase{"no_process", 0, true, L"C:\\x\\tamsel.exe", L"Velmora", false}),
    [](const testing::TestParamInfo<CandidateCase>& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, TitleTestSeesOnlyTheFirst255Units) {
    // 250 filler units and 7 of the name make 257, so the buffer keeps 255 and the name loses its
    // last two letters. No process is staged as openable, which leaves the decision to the title.
    desktop_.windows[kTarget] = {kHostClass, std::wstring(250, L'x') + L"Velmora", kOtherProcess,
                                 1};
    EXPECT_FALSE(IsOtherHostWindow(kTarget));
    // 248 and 7 make exactly 255, so the whole name just fits.
    desktop_.windows[kTarget].title = std::wstring(248, L'x') + L"Velmora";
    EXPECT_TRUE(IsOtherHostWindow(kTarget));
}

// --- FindRunningInstance and EnumHostWindowsProc ------------------------------------------------

TEST_F(SingleInstanceTest, WindowFoundByClassAndTitleIsTakenWithoutEnumerating) {
    AddHostWindow(kTarget, kOtherProcess);
    desktop_.found_by_class_and_title = kTarget;
    EXPECT_EQ(FindRunningInstance(), kTarget);
    // An empty list shows that the direct hit ended the search.
    EXPECT_TRUE(CallsStartingWith("EnumWindows").empty());
}

TEST_F(SingleInstanceTest, RejectedTitleMatchFallsBackToEnumeration) {
    const HWND own = Window(0x31), other = Window(0x32);
    AddHostWindow(own, kOwnProcess);
    AddHostWindow(other, kOtherProcess);
    // The direct lookup names the window of this process. That window is also first in the
    // enumeration, so it has to be rejected twice before the other one is found.
    desktop_.found_by_class_and_title = own;
    EXPECT_EQ(FindRunningInstance(), other);
}

TEST_F(SingleInstanceTest, FirstPassingWindowWinsAndStopsTheEnumeration) {
    const HWND foreign = Window(0x41), own = Window(0x42), first = Window(0x43),
               second = Window(0x44);
    // Matches by title and belongs to another process, but has the wrong class, so it must be
    // passed over.
    desktop_.windows[foreign] = {L"Notepad", L"Velmora", kOtherProcess, 1};
    desktop_.z_order.push_back(foreign);
    AddHostWindow(own, kOwnProcess);
    // The two acceptable windows get processes of their own, so that only their order decides
    // between them.
    AddHostWindow(first, 300);
    AddHostWindow(second, 400);

    EXPECT_EQ(FindRunningInstance(), first);
    // The class name is read once per visited window, so a last entry for `first` proves that
    // `second` was never visited.
    EXPECT_EQ(CallsStartingWith("GetClassNameW").back(), "GetClassNameW(" + Name(first) + ")");
}

TEST_F(SingleInstanceTest, NothingFoundGivesNull) {
    // The only host window belongs to this process, so both the direct lookup and the enumeration
    // come up empty.
    AddHostWindow(Window(0x51), kOwnProcess);
    EXPECT_EQ(FindRunningInstance(), nullptr);
}

struct ClassNameCase {
    const char* name;
    std::optional<std::wstring> class_name;
    bool taken;
};

class HostClassNameCases : public SingleInstanceTest,
                           public testing::WithParamInterface<ClassNameCase> {};

TEST_P(HostClassNameCases, OnlyTheExactClassNameIsTaken) {
    AddHostWindow(kTarget, kOtherProcess);
    // Process and image would pass, so the class name alone decides the outcome.
    desktop_.windows[kTarget].class_name = GetParam().class_name;
    HWND found = nullptr;
    // The callback is called directly to check both of its outputs: the window stored, and FALSE
    // to stop or TRUE to go on.
    const BOOL go_on = EnumHostWindowsProc(kTarget, reinterpret_cast<LPARAM>(&found));
    EXPECT_EQ(found, GetParam().taken ? kTarget : nullptr);
    EXPECT_EQ(go_on, GetParam().taken ? FALSE : TRUE);
}

// The longer name agrees in all 27 letters and fails only where the terminating zero is due; the
// shorter one ends where the last letter is expected. Together they rule out a plain prefix
// comparison.
INSTANTIATE_TEST_SUITE_P(
    ClassNames, HostClassNameCases,
    testing::Values(ClassNameCase{"exact", kHostClass, true},
                    ClassNameCase{"lower_case", L"flutter_runner_win32_window", false},
                    ClassNameCase{"longer", L"FLUTTER_RUNNER_WIN32_WINDOW2", false},
                    ClassNameCase{"shorter", L"FLUTTER_RUNNER_WIN32_WINDO", false},
                    ClassNameCase{"class_name_unreadable", std::nullopt, false}),
    [](const testing::TestParamInfo<ClassNameCase>& info) { return std::string(info.param.name); });

// --- ActivateRunningInstance ---------------------------------------------------------------------

TEST_F(SingleInstanceTest, ActivationRunsTheTwelveStepsInOrder) {
    // Threads 11 and 22 differ from each other and from the calling thread 7, so both attachments
    // take place.
    desktop_.windows[kTarget] = {kHostClass, L"Velmora", kOtherProcess, 11};
    desktop_.windows[kForeground] = {L"Other", L"", 300, 22};
    desktop_.foreground = kForeground;
    desktop_.iconic = true;
    // The tool window bit must disappear, while the topmost bit is there to show that unrelated
    // styles survive.
    desktop_.extended_style = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;

    ActivateRunningInstance(kTarget);

    // The whole record is compared, so the queries are pinned as well as the actions. The target's
    // thread and process are queried twice, first for the process id and later for the thread.
    // Attaching has to come before the raising calls and detaching after the key is released; -20
    // is GWL_EXSTYLE.
    const std::vector<std::string> expected = {
        "ShowWindow(target, SW_RESTORE)",
        "GetWindowLongPtrW(target, -20)",
        "SetWindowLongPtrW(target, -20)",
        "GetWindowThreadProcessId(target)",
        "AllowSetForegroundWindow(200)",
        "GetForegroundWindow",
        "GetCurrentThreadId",
        "GetWindowThreadProcessId(target)",
        "GetWindowThreadProcessId(foreground)",
        "AttachThreadInput(7, 22, TRUE)",
        "AttachThreadInput(7, 11, TRUE)",
        "keybd_event(VK_MENU, down)",
        "SetWindowPos(target, HWND_TOPMOST)",
        "BringWindowToTop(target)",
        "SetForegroundWindow(target)",
        "SetActiveWindow(target)",
        "SetWindowPos(target, HWND_NOTOPMOST)",
        "keybd_event(VK_MENU, up)",
        "AttachThreadInput(7, 22, FALSE)",
        "AttachThreadInput(7, 11, FALSE)",
    };
    EXPECT_EQ(desktop_.calls, expected);
    EXPECT_EQ(desktop_.extended_style, WS_EX_APPWINDOW | WS_EX_TOPMOST);
}

struct ShowCase {
    const char* name;
    bool iconic;
    bool visible;
    // The command's name as the fake records it, not its numeric value.
    const char* expected_show;
};

class ActivationShowCases : public SingleInstanceTest,
                            public testing::WithParamInterface<ShowCase> {};

TEST_P(ActivationShowCases, RestoresMinimisedOrHiddenWindows) {
    desktop_.windows[kTarget] = {kHostClass, L"Velmora", kOtherProcess, 11};
    desktop_.iconic = GetParam().iconic;
    desktop_.visible = GetParam().visible;
    ActivateRunningInstance(kTarget);
    // Comparing the full list also proves that the window is shown exactly once.
    EXPECT_EQ(CallsStartingWith("ShowWindow"),
              std::vector<std::string>{std::string("ShowWindow(target, ") +
                                       GetParam().expected_show + ")"});
}

// Either condition alone is enough for SW_RESTORE; only a window that is visible and not minimised
// gets SW_SHOW.
INSTANTIATE_TEST_SUITE_P(
    WindowStates, ActivationShowCases,
    testing::Values(ShowCase{"minimised", true, true, "SW_RESTORE"},
                    ShowCase{"hidden", false, false, "SW_RESTORE"},
                    ShowCase{"minimised_and_hidden", true, false, "SW_RESTORE"},
                    ShowCase{"shown", false, true, "SW_SHOW"}),
    [](const testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

struct AttachCase {
    const char* name;
    // When false, the foreground window is still staged with its thread, but the system reports
    // none.
    bool has_foreground;
    DWORD foreground_thread;
    DWORD target_thread;
    // Attachments and detachments in the order of the calls; empty when neither thread qualifies.
    std::vector<std::string> expected_attachments;
};

class ActivationAttachCases : public SingleInstanceTest,
                              public testing::WithParamInterface<AttachCase> {};

TEST_P(ActivationAttachCases, AttachesAndDetachesOnlyOtherThreads) {
    const AttachCase& c = GetParam();
    desktop_.windows[kTarget] = {kHostClass, L"Velmora", kOtherProcess, c.target_thread};
    desktop_.windows[kForeground] = {L"Other", L"", 300, c.foreground_thread};
    // Null is a normal answer here, and activation must then treat the foreground thread as zero.
    desktop_.foreground = c.has_foreground ? kForeground : nullptr;

    ActivateRunningInstance(kTarget);

    EXPECT_EQ(CallsStartingWith("AttachThreadInput"), c.expected_attachments);
    if (!c.has_foreground) {
        // With no foreground window there is no handle to query, so its thread must not be asked
        // for.
        EXPECT_TRUE(CallsStartingWith("GetWindowThreadProcessId(foreground)").empty());
    }
}

// Thread 0 and the calling thread 7 are each left out, first on the foreground side and then on
// the target side, while the other side is still attached. If both windows share thread 11, it is
// attached twice and detached twice, so the calls stay balanced.
INSTANTIATE_TEST_SUITE_P(
    Threads, ActivationAttachCases,
    testing::Values(
        AttachCase{"no_foreground_window",
                   false,
                   22,
                   11,
                   {"AttachThreadInput(7, 11, TRUE)", "AttachThreadInput(7, 11, FALSE)"}},
        AttachCase{"foreground_thread_zero",
                   true,
                   0,
                   11,
                   {"AttachThreadInput(7, 11, TRUE)", "AttachThreadInput(7, 11, FALSE)"}},
        AttachCase{"foreground_is_calling_thread",
                   true,
                   kOwnThread,
                   11,
                   {"AttachThreadInput(7, 11, TRUE)", "AttachThreadInput(7, 11, FALSE)"}},
        AttachCase{"target_thread_zero",
                   true,
                   22,
                   0,
                   {"AttachThreadInput(7, 22, TRUE)", "AttachThreadInput(7, 22, FALSE)"}},
        AttachCase{"target_is_calling_thread",
                   true,
                   22,
                   kOwnThread,
                   {"AttachThreadInput(7, 22, TRUE)", "AttachThreadInput(7, 22, FALSE)"}},
        AttachCase{"neither_attached", true, kOwnThread, 0, {}},
        AttachCase{"foreground_and_target_same_thread",
                   true,
                   11,
                   11,
                   {"AttachThreadInput(7, 11, TRUE)", "AttachThreadInput(7, 11, TRUE)",
                    "AttachThreadInput(7, 11, FALSE)", "AttachThreadInput(7, 11, FALSE)"}}),
    [](const testing::TestParamInfo<AttachCase>& info) { return std::string(info.param.name); });

TEST_F(SingleInstanceTest, WindowWithoutProcessIdGrantsNoForegroundRight) {
    // Process 0 together with a valid thread isolates the one step that depends on the process id.
    desktop_.windows[kTarget] = {kHostClass, L"Velmora", 0, 11};
    ActivateRunningInstance(kTarget);
    EXPECT_TRUE(CallsStartingWith("AllowSetForegroundWindow").empty());
    // Leaving out the grant must not end the activation; the window is still sent to the
    // foreground.
    EXPECT_EQ(CallsStartingWith("SetForegroundWindow"),
              std::vector<std::string>{"SetForegroundWindow(target)"});
}

}  // namespace
