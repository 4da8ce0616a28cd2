#pragma once

#include <string>

namespace helper::service {

// The service's own failures that it writes to the Event Log, where administrators look first.
// Core output and requests never go there: they stay in the hub's in-memory log.
enum class ServiceEvent {
    start_failed,        // the service stopped, or could not report, before it ran
    stopped_on_error,    // the service stopped on an error after it ran
    core_launch_failed,  // a start request could not launch the Core
    // Warnings of `helper install` and `helper uninstall` about the hub port's reservation.
    port_not_reserved,      // the install goes on without it
    port_reservation_left,  // one the helper made stays, and no uninstall will delete it
};

// Where the events go: the Event Log for the service (win32/windows_event_log.h); tests record
// them. Writing is best effort and never fails the caller.
class ServiceEventLog {
public:
    virtual ~ServiceEventLog() = default;
    virtual void report(ServiceEvent event, const std::string& text) = 0;
};

}  // namespace helper::service
