/*
 * Runs WindowsEventLog against fake system calls and checks the entry it would have written for
 * each service event. The fakes store their arguments in the Written that a global pointer names,
 * so the test must set that pointer before it reports. The text is then rendered from the message
 * table of the real helper.exe, which ties the message numbers in the code to the texts in the
 * program.
 */
#include "service/windows/win32/windows_event_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/win32/executable_path.h"
#include "common/win32/unique_handle.h"

namespace helper::service {
namespace {

// What the event log calls were given; Wine's own event log only traces it.
struct Written {
    // The source and the strings are copies, since the caller's buffers are gone by the time the
    // test looks at them.
    std::wstring source;
    WORD type = 0;
    WORD category = 0;
    DWORD event_id = 0;
    std::vector<std::wstring> strings;
    bool deregistered = false;
};

Written* written = nullptr;
// Never dereferenced; it must only differ from null, because report() gives up on a null source
// before it writes anything.
const HANDLE fake_source = reinterpret_cast<HANDLE>(0x5ce);

HANDLE WINAPI register_source(LPCWSTR server, LPCWSTR source) {
    EXPECT_EQ(server, nullptr) << "the local machine's log";
    written->source = source;
    return fake_source;
}

BOOL WINAPI report(HANDLE source, WORD type, WORD category, DWORD event_id, PSID user,
                   WORD string_count, DWORD data_size, LPCWSTR* strings, LPVOID data) {
    EXPECT_EQ(source, fake_source);
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(data_size, 0u);
    EXPECT_EQ(data, nullptr);
    written->type = type;
    written->category = category;
    written->event_id = event_id;
    written->strings.assign(strings, strings + string_count);
    return TRUE;
}

BOOL WINAPI deregister_source(HANDLE source) {
    EXPECT_EQ(source, fake_source);
    written->deregistered = true;
    return TRUE;
}

// The entry as the Event Viewer shows it: the message of helper.exe's table (the message file
// the registration names) with the entry's strings inserted.
std::wstring shown_text(const Written& entry) {
    const auto test_path = current_executable_path();
    if (!test_path) return L"(no path)";
    // The + 1 keeps the backslash, so the name is appended to the test's own folder. The helper
    // must therefore be built into that folder.
    const std::wstring helper_path =
        test_path->substr(0, test_path->find_last_of(L'\\') + 1) + L"helper.exe";
    // Loaded as data, the program can be searched for its messages without running any of its
    // code.
    const UniqueLibrary helper(LoadLibraryExW(
        helper_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    if (!helper) return L"(helper.exe not loaded beside the tests)";
    // With FORMAT_MESSAGE_ARGUMENT_ARRAY the inserts are an array of pointer-sized values, not a
    // real va_list. They point into entry.strings, which must stay unchanged until the call
    // returns.
    std::vector<DWORD_PTR> arguments;
    for (const auto& string : entry.strings) {
        arguments.push_back(reinterpret_cast<DWORD_PTR>(string.c_str()));
    }
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
            FORMAT_MESSAGE_ARGUMENT_ARRAY,
        helper.get(), entry.event_id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<LPWSTR>(&buffer), 0, reinterpret_cast<va_list*>(arguments.data()));
    // FormatMessageW allocated the buffer with LocalAlloc, so it is freed that way, after the
    // return value has been copied from it.
    const UniqueLocal owned(buffer);
    if (length == 0) return L"(no message " + std::to_wstring(entry.event_id) + L")";
    return std::wstring(buffer, length);
}

TEST(WindowsEventLog, EachEventIsAnEntryOfTheServicesSourceWithItsMessageAndSeverity) {
    struct Case {
        ServiceEvent event;
        WORD type;
        std::wstring shown;
    };
    const std::string text =
        "Error: bind helper server: in use (os error 10048)\n\nCaused by:\n    x";
    // Each of the three line feeds in the text gains its own carriage return, so the blank line
    // becomes two CR LF pairs in a row.
    const std::wstring inserted =
        L"Error: bind helper server: in use (os error 10048)\r\n\r\nCaused by:\r\n    x";
    const std::vector<Case> cases = {
        {ServiceEvent::start_failed, EVENTLOG_ERROR_TYPE,
         L"The helper service could not start.\r\n" + inserted},
        {ServiceEvent::stopped_on_error, EVENTLOG_ERROR_TYPE,
         L"The helper service stopped on an error.\r\n" + inserted},
        {ServiceEvent::core_launch_failed, EVENTLOG_ERROR_TYPE,
         L"The helper service could not launch the Core.\r\n" + inserted},
        {ServiceEvent::port_not_reserved, EVENTLOG_WARNING_TYPE,
         L"The helper could not reserve its TCP port as an administered exclusion.\r\n" + inserted},
        {ServiceEvent::port_reservation_left, EVENTLOG_WARNING_TYPE,
         L"The helper leaves a reservation of its TCP port that only an administrator can "
         L"delete.\r\n" +
             inserted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.event));
        Written entry;
        written = &entry;
        WindowsEventLog(EventLogCalls{register_source, report, deregister_source})
            .report(c.event, text);
        // The entry dies with this pass of the loop, so the pointer must not outlive it.
        written = nullptr;

        EXPECT_EQ(entry.source, L"NimbrelHelperService");
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.category, 0);
        // The top two bits of a message number hold its severity, 3 for an error and 2 for a
        // warning.
        EXPECT_EQ(entry.event_id >> 30, c.type == EVENTLOG_ERROR_TYPE ? 3u : 2u)
            << "the message's severity is the entry's";
        EXPECT_EQ(entry.strings, std::vector<std::wstring>{inserted});
        EXPECT_TRUE(entry.deregistered);
        EXPECT_EQ(shown_text(entry), c.shown);
    }
}

}  // namespace
}  // namespace helper::service
