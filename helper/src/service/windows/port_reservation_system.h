#pragma once

#include <cstdint>
#include <string>

#include "common/call_result.h"

namespace helper::service {

// The numbers below are the SDK's; win32/windows_port_reservation_system.cpp pins them to its
// names.
inline constexpr std::uint32_t error_sharing_violation = 32;
inline constexpr std::uint32_t error_proc_not_found = 127;
inline constexpr std::uint32_t error_not_found = 1168;

// What the reservation of the hub's port touches in the system: the persistent TCP port
// reservations of one port (an administered exclusion, which `netsh int ipv4 show
// excludedportrange protocol=tcp` marks with *), and the record that `helper install` made the
// reservation itself, a value under the service's registry key. The Windows implementation loads
// the reservation functions at run time; tests substitute a scripted one.
class PortReservationSystem {
public:
    virtual ~PortReservationSystem() = default;

    // The reservation functions fail with error_proc_not_found where the system has none (Wine).
    // On success, the reservation's token. Creating one that overlaps another, or a port in use,
    // fails with error_sharing_violation; looking up or deleting none with error_not_found.
    virtual CallResult<std::uint64_t> create_reservation(std::uint16_t port) = 0;
    virtual CallResult<std::uint64_t> find_reservation(std::uint16_t port) = 0;
    virtual CallResult<> delete_reservation(std::uint16_t port) = 0;

    // The port that the record names; error_file_not_found when there is no record (or no
    // service key). Recording never creates the service's key.
    virtual CallResult<std::uint16_t> recorded_port() = 0;
    virtual CallResult<> record_port(std::uint16_t port) = 0;
    virtual CallResult<> forget_port() = 0;

    // The text of a Windows error code: the system's message, then " (os error N)".
    virtual std::string describe_error(std::uint32_t code) = 0;
};

}  // namespace helper::service
