/*
 * Turns a service event and its text into one Application log entry. The event picks a message
 * number, the number's top bits pick the entry type, and the text, with its line ends changed,
 * becomes the insertion string. The source is opened and closed within each report, so no handle
 * is held between calls.
 */
#include "service/windows/win32/windows_event_log.h"

#include "common/win32/text.h"
#include "helper_messages.h"
#include "service/windows/service_name.h"

namespace helper::service {
namespace {

DWORD message_id(ServiceEvent event) {
    switch (event) {
        case ServiceEvent::start_failed:
            return MSG_SERVICE_START_FAILED;
        case ServiceEvent::stopped_on_error:
            return MSG_SERVICE_STOPPED_ON_ERROR;
        case ServiceEvent::port_not_reserved:
            return MSG_PORT_NOT_RESERVED;
        case ServiceEvent::port_reservation_left:
            return MSG_PORT_RESERVATION_LEFT;
        case ServiceEvent::core_launch_failed:
            break;
    }
    return MSG_CORE_LAUNCH_FAILED;
}

// The entry's type follows its message's severity.
WORD entry_type(DWORD message) {
    // The severity is the top two bits of the message number: 2 gives a warning entry, and
    // anything else, such as 3, an error entry.
    return (message >> 30) == STATUS_SEVERITY_WARNING ? EVENTLOG_WARNING_TYPE : EVENTLOG_ERROR_TYPE;
}

// Windows' viewers break lines at CR LF only.
std::wstring with_crlf(const std::string& text) {
    std::wstring wide;
    for (const wchar_t c : utf8_to_utf16(text)) {
        if (c == L'\n') wide += L'\r';
        wide += c;
    }
    return wide;
}

}  // namespace

void WindowsEventLog::report(ServiceEvent event, const std::string& text) {
    const std::wstring source_name = utf8_to_utf16(SERVICE_NAME);
    const HANDLE source = calls_.register_source(nullptr, source_name.c_str());
    if (source == nullptr) return;
    const std::wstring insertion = with_crlf(text);
    // Only a pointer is stored here, so insertion must live until the report call returns.
    LPCWSTR strings[] = {insertion.c_str()};
    const DWORD message = message_id(event);
    calls_.report(source, entry_type(message), 0, message, nullptr, 1, 0, strings, nullptr);
    calls_.deregister_source(source);
}

}  // namespace helper::service
