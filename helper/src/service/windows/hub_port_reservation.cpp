/*
 * Reserves the hub's port in the system and keeps a record that marks the reservation as the
 * helper's, so that uninstalling can tell it from one made by an administrator. `reserve` looks
 * for a reservation first, and creates and records one only if there is none. For removal,
 * `read_record` has to run while the record still exists; `release` then works from the copy it
 * took. A step that ends in `refused` leaves an Event Log entry with a netsh command for doing the
 * work by hand.
 */
#include "service/windows/hub_port_reservation.h"

#include <string>

#include "service/hub/server/hub_port.h"

namespace helper::service {
namespace {

using hub::hub_port;

std::string port_name(std::uint16_t port) { return "TCP port " + std::to_string(port); }

std::string netsh(const char* verb, std::uint16_t port) {
    return std::string("netsh int ipv4 ") + verb +
           " excludedportrange protocol=tcp startport=" + std::to_string(port) + " numberofports=1";
}

std::string after_refusal() {
    return "The service binds the port all the same while the system leaves it free, and the next "
           "helper install tries again. An administrator can reserve it with: " +
           netsh("add", hub_port);
}

std::string left_for_an_administrator(std::uint16_t port) {
    return "It stays until an administrator deletes it with: " + netsh("delete", port);
}

// Reports and returns in one step, for failures that leave no new reservation behind.
PortReserved refused(PortReservationSystem& system, ServiceEventLog& events,
                     const std::string& step, std::uint32_t code) {
    events.report(
        ServiceEvent::port_not_reserved,
        "could not " + step + ": " + system.describe_error(code) + "\n" + after_refusal());
    return PortReserved::refused;
}

}  // namespace

PortReserved HubPortReservation::reserve() {
    const auto found = system_->find_reservation(hub_port);
    if (found) {
        const auto recorded = system_->recorded_port();
        if (recorded && *recorded == hub_port) return PortReserved::ours_already;
        // Made by this install under a registration that someone else deleted since: the record
        // went with its key.
        if (made_here_) return keep_record() ? PortReserved::ours_already : PortReserved::refused;
        return PortReserved::someone_elses;
    }
    // Missing reservation functions are an outcome of their own and write no event; any other code
    // except not-found is a refusal.
    if (found.error() == error_proc_not_found) return PortReserved::absent;
    if (found.error() != error_not_found) {
        return refused(*system_, *events_, "look up the reservation of " + port_name(hub_port),
                       found.error());
    }
    // A record whose reservation someone deleted names nothing any more, and must not make an
    // administrator's later reservation of the port look like the helper's.
    if (system_->recorded_port()) (void)system_->forget_port();
    // Reached even if the old record could not be removed, since that result is dropped.
    const auto created = system_->create_reservation(hub_port);
    if (!created) {
        return refused(*system_, *events_, "reserve " + port_name(hub_port), created.error());
    }
    // Set before the record is written, so that a later call knows the reservation as this
    // object's own; `keep_record` clears it again if the write fails.
    made_here_ = true;
    return keep_record() ? PortReserved::reserved : PortReserved::refused;
}

// A reservation without the record would outlive every uninstall, so one that cannot be recorded
// is deleted again.
bool HubPortReservation::keep_record() {
    const auto recorded = system_->record_port(hub_port);
    if (recorded) return true;
    const std::string failure =
        "could not record " + port_name(hub_port) + " as the helper's reservation";
    const std::string cause = system_->describe_error(recorded.error());
    made_here_ = false;
    const auto deleted = system_->delete_reservation(hub_port);
    // Not found counts as success here, because the aim is only that no unrecorded reservation
    // remains.
    if (deleted || deleted.error() == error_not_found) {
        events_->report(ServiceEvent::port_not_reserved,
                        failure + ", so it was deleted again: " + cause + "\n" + after_refusal());
    } else {
        events_->report(ServiceEvent::port_reservation_left,
                        failure + ": " + cause + "\nNor could it be deleted again: " +
                            system_->describe_error(deleted.error()) + "\n" +
                            left_for_an_administrator(hub_port));
    }
    return false;
}

void HubPortReservation::read_record() {
    const auto recorded = system_->recorded_port();
    // Any failure to read counts as no record, so `release` then leaves whatever is in place.
    recorded_ = recorded ? std::optional(*recorded) : std::nullopt;
}

PortReleased HubPortReservation::release() {
    if (!recorded_) return PortReleased::none_of_ours;
    // Deletes the port in the record rather than hub_port, so a record that names another port
    // still leads to the reservation it stands for.
    const auto deleted = system_->delete_reservation(*recorded_);
    if (deleted) return PortReleased::deleted;
    if (deleted.error() == error_not_found) return PortReleased::gone_already;
    if (deleted.error() == error_proc_not_found) return PortReleased::absent;
    events_->report(ServiceEvent::port_reservation_left,
                    "could not delete the reservation of " + port_name(*recorded_) +
                        " that helper install made: " + system_->describe_error(deleted.error()) +
                        "\n" + left_for_an_administrator(*recorded_));
    return PortReleased::refused;
}

}  // namespace helper::service
