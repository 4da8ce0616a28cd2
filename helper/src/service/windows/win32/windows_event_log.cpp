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
        case ServiceEvent::core_launch_failed:
            break;
    }
    return MSG_CORE_LAUNCH_FAILED;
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
    LPCWSTR strings[] = {insertion.c_str()};
    calls_.report(source, EVENTLOG_ERROR_TYPE, 0, message_id(event), nullptr, 1, 0, strings,
                  nullptr);
    calls_.deregister_source(source);
}

}  // namespace helper::service
