#pragma once

#include <windows.h>

#include <string>

#include "service/windows/service_events.h"

namespace helper::service {

// The system calls of an Event Log write. Wine's event log only traces what it is given, so
// tests replace them to see it.
struct EventLogCalls {
    decltype(&RegisterEventSourceW) register_source = RegisterEventSourceW;
    decltype(&ReportEventW) report = ReportEventW;
    decltype(&DeregisterEventSource) deregister_source = DeregisterEventSource;
};

// Writes each event as an entry of the service's own source (registered by `helper install`) in
// the Application log, an error or a warning as its message's severity says, with the event's
// text as the only insertion string of its message in helper.exe's message table. A failed write
// is dropped: there is nowhere further to report it.
class WindowsEventLog final : public ServiceEventLog {
public:
    explicit WindowsEventLog(EventLogCalls calls = {}) : calls_(calls) {}
    void report(ServiceEvent event, const std::string& text) override;

private:
    EventLogCalls calls_;
};

}  // namespace helper::service
