#pragma once

#include <windows.h>

#include <string>
#include <utility>

#include "common/win32/unique_handle.h"
#include "service/windows/port_reservation_system.h"

namespace helper::service {

// iphlpapi's persistent TCP port reservation functions (Create-, Lookup- and
// DeletePersistentTcpPortReservation; the .cpp pins these types to the SDK's declarations), null
// where the system has none. Neither Wine has them, and a program that imports them does not load
// there, so they are looked up at run time; tests give their own. The first port is in network
// byte order, the count in the machine's.
using CreateOrLookupPortReservation = ULONG(WINAPI*)(USHORT first_port, USHORT count,
                                                     PULONG64 token);
using DeletePortReservation = ULONG(WINAPI*)(USHORT first_port, USHORT count);
struct PortReservationCalls {
    CreateOrLookupPortReservation create = nullptr;
    CreateOrLookupPortReservation lookup = nullptr;
    DeletePortReservation remove = nullptr;
};

// Where the record lies: a REG_DWORD value under an existing key.
struct PortRecordPlace {
    HKEY root = nullptr;
    std::wstring key;
    std::wstring value;
};

// The record's place for the helper service: `ReservedTcpPort` under its key,
// HKLM\SYSTEM\CurrentControlSet\Services\NimbrelHelperService, which only administrators can
// change and which goes with the service.
PortRecordPlace service_port_record();

// The system's reservations through the system folder's iphlpapi.dll, and the record in the
// registry.
class WindowsPortReservationSystem final : public PortReservationSystem {
public:
    WindowsPortReservationSystem();
    WindowsPortReservationSystem(PortReservationCalls calls, PortRecordPlace record)
        : calls_(calls), record_(std::move(record)) {}

    CallResult<std::uint64_t> create_reservation(std::uint16_t port) override;
    CallResult<std::uint64_t> find_reservation(std::uint16_t port) override;
    CallResult<> delete_reservation(std::uint16_t port) override;

    CallResult<std::uint16_t> recorded_port() override;
    CallResult<> record_port(std::uint16_t port) override;
    CallResult<> forget_port() override;

    std::string describe_error(std::uint32_t code) override;

private:
    UniqueLibrary library_;  // keeps the calls valid
    PortReservationCalls calls_;
    PortRecordPlace record_;
};

}  // namespace helper::service
