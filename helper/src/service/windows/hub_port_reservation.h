#pragma once

#include <cstdint>
#include <optional>

#include "service/windows/port_reservation_system.h"
#include "service/windows/service_events.h"

namespace helper::service {

// What `reserve` found or did.
enum class PortReserved {
    reserved,       // made now, and recorded as the helper's
    ours_already,   // the helper's record names the reservation in place
    someone_elses,  // in place without the helper's record: an administrator's, left alone
    refused,        // the system refused a step; the warning is in the Event Log
    absent,         // the system has no reservation functions (Wine)
};

// What `release` found or did.
enum class PortReleased {
    deleted,
    none_of_ours,  // no record: nothing the helper made, whatever is in place stays
    gone_already,  // recorded, but someone deleted it before
    refused,       // the warning is in the Event Log
    absent,
};

// The hub's port as an administered exclusion: the system then keeps it out of the blocks of
// ports it reserves for itself (Hyper-V, WSL, Docker), where a bind would fail with 10013, and the
// service still binds it by number. `helper install` reserves it before the service starts;
// `helper uninstall` deletes only a reservation that the helper recorded as its own. Neither ever
// fails for it: a refusal is written to the Event Log as a warning, and the next install tries
// again.
class HubPortReservation {
public:
    HubPortReservation(PortReservationSystem& system, ServiceEventLog& events)
        : system_(&system), events_(&events) {}

    // With the service's registry key in place, which holds the record. May run again in the same
    // install (a registration that someone else deleted is made anew): a reservation this object
    // made is then recorded under the new key.
    PortReserved reserve();

    // Reads the record; before the service's removal, which takes the record with the key.
    void read_record();
    // Deletes the reservation that `read_record` found recorded, if any.
    PortReleased release();

private:
    bool keep_record();

    PortReservationSystem* system_;
    ServiceEventLog* events_;
    bool made_here_ = false;
    std::optional<std::uint16_t> recorded_;
};

}  // namespace helper::service
