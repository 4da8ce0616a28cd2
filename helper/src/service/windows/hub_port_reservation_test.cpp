/*
 * Runs the reservation logic against a fake system that holds a reserved port, a recorded port and
 * error codes to fail with, and against a list that collects the events. The table cases arrange
 * the fake, call `reserve` or `release`, and compare the outcome, the state left behind and the
 * warnings. Two further tests cover what a table row does not show: the full warning texts, and a
 * second `reserve` on the same object after its record is gone.
 */
#include "service/windows/hub_port_reservation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/windows/testing/fake_port_reservation_system.h"
#include "service/windows/testing/recorded_events.h"

namespace helper::service {
namespace {

using testing::FakePortReservationSystem;
using testing::RecordedEvents;

// Must equal the hub_port that the code under test uses: the fake is arranged with this number,
// while `reserve` looks up and creates the other.
constexpr std::uint16_t port = 47890;

// A text without a newline comes back whole, since `find` then gives npos and `substr` takes that
// as everything.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// What is in place before an install, what the install leaves, and what it tells the Event Log
// (the event, and the first line of its text: the step and the system's text).
TEST(HubPortReservation, ReserveMakesRecordsOrLeavesTheReservationAsItFindsIt) {
    struct Case {
        const char* name;
        std::function<void(FakePortReservationSystem&)> arrange;
        PortReserved outcome;
        // Empty means that no port is reserved or, in the next field, recorded once `reserve`
        // returns.
        std::optional<std::uint16_t> reserved_after;
        std::optional<std::uint16_t> recorded_after;
        std::vector<std::pair<ServiceEvent, std::string>> warnings;
    };
    const std::vector<Case> cases = {
        {"nothing in place", [](auto&) {}, PortReserved::reserved, port, port, {}},
        {"ours already, as on an update in place",
         [](auto& system) {
             // With both in place, `reserve` finds the reservation, matches the record and returns
             // without creating anything.
             system.reserved = port;
             system.recorded = port;
         },
         PortReserved::ours_already,
         port,
         port,
         {}},
        {"an administrator's, made beforehand",
         [](auto& system) { system.reserved = port; },
         PortReserved::someone_elses,
         port,
         std::nullopt,
         {}},
        {"ours deleted by an administrator: made again",
         [](auto& system) { system.recorded = port; },
         PortReserved::reserved,
         port,
         port,
         {}},
        {"refused: the port is held or overlaps a reserved block",
         [](auto& system) { system.create_error = error_sharing_violation; },
         PortReserved::refused,
         std::nullopt,
         std::nullopt,
         {{ServiceEvent::port_not_reserved,
           "could not reserve TCP port 47890: system text 32 (os error 32)"}}},
        {"ours deleted, and refused again: the stale record goes",
         [](auto& system) {
             // The look-up finds no reservation, so the old record is dropped before the creation
             // is tried. The creation then fails with 32, which leaves neither a reservation nor a
             // record.
             system.recorded = port;
             system.create_error = error_sharing_violation;
         },
         PortReserved::refused,
         std::nullopt,
         std::nullopt,
         {{ServiceEvent::port_not_reserved,
           "could not reserve TCP port 47890: system text 32 (os error 32)"}}},
        {"the look-up fails",
         [](auto& system) { system.find_error = 5; },
         PortReserved::refused,
         std::nullopt,
         std::nullopt,
         {{ServiceEvent::port_not_reserved,
           "could not look up the reservation of TCP port 47890: system text 5 (os error 5)"}}},
        {"the record cannot be written: the reservation is deleted again",
         [](auto& system) { system.record_error = 5; },
         PortReserved::refused,
         std::nullopt,
         std::nullopt,
         {{ServiceEvent::port_not_reserved,
           "could not record TCP port 47890 as the helper's reservation, so it was deleted "
           "again: system text 5 (os error 5)"}}},
        {"neither the record nor the deletion: it stays, said so",
         [](auto& system) {
             // Two different codes keep the failures apart: the first line of the warning must
             // carry 5, from the record, and not 6, from the deletion.
             system.record_error = 5;
             system.delete_error = 6;
         },
         PortReserved::refused,
         port,
         std::nullopt,
         {{ServiceEvent::port_reservation_left,
           "could not record TCP port 47890 as the helper's reservation: system text 5 (os "
           "error 5)"}}},
        {"no reservation functions (Wine)",
         [](auto& system) { system.present = false; },
         PortReserved::absent,
         std::nullopt,
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake and a new event list for each case, so no state or warning carries over.
        FakePortReservationSystem system;
        RecordedEvents events;
        c.arrange(system);
        HubPortReservation reservation(system, events);

        EXPECT_EQ(reservation.reserve(), c.outcome);
        EXPECT_EQ(system.reserved, c.reserved_after);
        EXPECT_EQ(system.recorded, c.recorded_after);
        std::vector<std::pair<ServiceEvent, std::string>> warnings;
        // Only first lines are compared, which leaves out the advice that follows; the next test
        // checks whole texts.
        for (const auto& entry : events.entries) {
            warnings.emplace_back(entry.event, first_line(entry.text));
        }
        EXPECT_EQ(warnings, c.warnings);
    }
}

// The warnings say what the administrator can do, with the command for this port.
TEST(HubPortReservation, WarningsNameTheNetshCommandThatDoesItByHand) {
    FakePortReservationSystem refused;
    refused.create_error = error_sharing_violation;
    RecordedEvents refusal;
    HubPortReservation(refused, refusal).reserve();
    // Stops the test here if the count is wrong, because the next lines index the first entry.
    ASSERT_EQ(refusal.entries.size(), 1u);
    EXPECT_EQ(refusal.entries[0].text,
              "could not reserve TCP port 47890: system text 32 (os error 32)\n"
              "The service binds the port all the same while the system leaves it free, and the "
              "next helper install tries again. An administrator can reserve it with: netsh int "
              "ipv4 add excludedportrange protocol=tcp startport=47890 numberofports=1");

    FakePortReservationSystem stuck;
    stuck.reserved = port;
    stuck.recorded = port;
    // Only the deletion fails, so `release` gets as far as its warning.
    stuck.delete_error = 5;
    RecordedEvents left;
    HubPortReservation reservation(stuck, left);
    // Needed before `release`, which otherwise has no recorded port, returns at once and writes no
    // event.
    reservation.read_record();
    reservation.release();
    ASSERT_EQ(left.entries.size(), 1u);
    EXPECT_EQ(left.entries[0].event, ServiceEvent::port_reservation_left);
    EXPECT_EQ(left.entries[0].text,
              "could not delete the reservation of TCP port 47890 that helper install made: "
              "system text 5 (os error 5)\n"
              "It stays until an administrator deletes it with: netsh int ipv4 delete "
              "excludedportrange protocol=tcp startport=47890 numberofports=1");
}

// An install that made the reservation and then finds its registration deleted by someone else
// makes the service anew: the record went with the old key, and the reservation is still its own.
TEST(HubPortReservation, AReservationMadeEarlierInTheSameInstallIsRecordedUnderTheNewKey) {
    FakePortReservationSystem system;
    RecordedEvents events;
    HubPortReservation reservation(system, events);
    // This first call also sets the object's own mark that it made the reservation, which the
    // second call relies on.
    ASSERT_EQ(reservation.reserve(), PortReserved::reserved);
    system.recorded.reset();  // the old key is gone

    // The reservation is found but no record is; the object's mark alone keeps it from being taken
    // for someone else's.
    EXPECT_EQ(reservation.reserve(), PortReserved::ours_already);
    EXPECT_EQ(system.recorded, port);
    // One creation over both calls: the second only writes the record.
    EXPECT_EQ(std::count(system.calls.begin(), system.calls.end(), "create_reservation 47890"), 1);
    EXPECT_TRUE(events.entries.empty());
}

// Uninstall deletes only what the record, read before the service's key went, names.
TEST(HubPortReservation, ReleaseDeletesOnlyTheRecordedReservation) {
    struct Case {
        const char* name;
        std::function<void(FakePortReservationSystem&)> arrange;
        PortReleased outcome;
        std::optional<std::uint16_t> reserved_after;
        std::size_t warnings;
    };
    const std::vector<Case> cases = {
        {"ours",
         [](auto& system) {
             system.reserved = port;
             system.recorded = port;
         },
         PortReleased::deleted, std::nullopt, 0},
        {"an administrator's", [](auto& system) { system.reserved = port; },
         PortReleased::none_of_ours, port, 0},
        {"ours, deleted by someone before", [](auto& system) { system.recorded = port; },
         PortReleased::gone_already, std::nullopt, 0},
        {"ours, and the deletion refused",
         [](auto& system) {
             system.reserved = port;
             system.recorded = port;
             // The reservation therefore stays, and `reserved_after` still names the port.
             system.delete_error = 5;
         },
         PortReleased::refused, port, 1},
        {"no reservation functions (Wine)",
         [](auto& system) {
             // The record is set on purpose: without it `release` would stop at the missing record
             // and not try the deletion that reports the missing functions.
             system.recorded = port;
             system.present = false;
         },
         PortReleased::absent, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePortReservationSystem system;
        RecordedEvents events;
        c.arrange(system);
        HubPortReservation reservation(system, events);
        // Copies the record into the object while the fake still has it; the next line clears it
        // there, so `release` has to work from the copy.
        reservation.read_record();
        system.recorded.reset();  // the service's removal takes its key

        EXPECT_EQ(reservation.release(), c.outcome);
        EXPECT_EQ(system.reserved, c.reserved_after);
        // Only the refused deletion writes an event; a reservation already gone and missing
        // functions count as ordinary outcomes.
        EXPECT_EQ(events.entries.size(), c.warnings);
    }
}

}  // namespace
}  // namespace helper::service
