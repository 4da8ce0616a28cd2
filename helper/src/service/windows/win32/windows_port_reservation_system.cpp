/*
 * Reserves, finds and deletes a persistent TCP port reservation through functions looked up in
 * iphlpapi.dll, and keeps the number of the reserved port in a registry value. The reservation
 * calls and the record are independent: neither updates the other, so the caller has to keep them
 * in step. A function that could not be found stays null and turns into error_proc_not_found when
 * it is used, not when the object is built.
 */
#include "service/windows/win32/windows_port_reservation_system.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <bit>
#include <type_traits>

#include "common/win32/system_error.h"
#include "common/win32/text.h"
#include "service/windows/service_name.h"

namespace helper::service {

// The types and numbers copied from the SDK.
static_assert(
    std::is_same_v<CreateOrLookupPortReservation, decltype(&CreatePersistentTcpPortReservation)>);
static_assert(
    std::is_same_v<CreateOrLookupPortReservation, decltype(&LookupPersistentTcpPortReservation)>);
static_assert(std::is_same_v<DeletePortReservation, decltype(&DeletePersistentTcpPortReservation)>);
static_assert(error_sharing_violation == ERROR_SHARING_VIOLATION);
static_assert(error_proc_not_found == ERROR_PROC_NOT_FOUND);
static_assert(error_not_found == ERROR_NOT_FOUND);

namespace {

// On a little-endian machine the two bytes change places: port 47890 is 0xBB12 and is passed as
// 0x12BB. On a big-endian one the number is already in network order.
constexpr USHORT network_order(std::uint16_t port) {
    if constexpr (std::endian::native == std::endian::little) return std::byteswap(port);
    return port;
}
static_assert(network_order(0xBB12) == 0x12BB);

// Gives null when the library lacks the name, which the callers test before each use. Function
// must match the real signature, since the cast checks nothing; the assertions above tie the types
// to the SDK.
template <class Function>
Function look_up(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The reservation functions return their error rather than setting the last error.
CallResult<std::uint64_t> token_of(CreateOrLookupPortReservation call, std::uint16_t port) {
    // This test must come before the call, which would otherwise go through a null pointer.
    if (call == nullptr) return std::unexpected(error_proc_not_found);
    ULONG64 token = 0;
    const ULONG status = call(network_order(port), 1, &token);
    if (status != NO_ERROR) return std::unexpected(static_cast<std::uint32_t>(status));
    return token;
}

CallResult<> outcome(LSTATUS status) {
    if (status != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(status));
    return {};
}

// Opens the record's key to change its value; never creates it.
CallResult<UniqueRegistryKey> open_for_change(const PortRecordPlace& record) {
    HKEY raw = nullptr;
    const LSTATUS opened = RegOpenKeyExW(record.root, record.key.c_str(), 0, KEY_SET_VALUE, &raw);
    if (opened != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(opened));
    return UniqueRegistryKey(raw);
}

}  // namespace

PortRecordPlace service_port_record() {
    return {HKEY_LOCAL_MACHINE,
            L"SYSTEM\\CurrentControlSet\\Services\\" + utf8_to_utf16(SERVICE_NAME),
            L"ReservedTcpPort"};
}

// From the system folder only: a library of that name beside the helper must not be loaded.
WindowsPortReservationSystem::WindowsPortReservationSystem()
    : library_(LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)),
      record_(service_port_record()) {
    // Without the library all three calls stay null, while the record's methods still work, as
    // they use only the registry.
    if (!library_) return;
    calls_.create = look_up<CreateOrLookupPortReservation>(library_.get(),
                                                           "CreatePersistentTcpPortReservation");
    calls_.lookup = look_up<CreateOrLookupPortReservation>(library_.get(),
                                                           "LookupPersistentTcpPortReservation");
    calls_.remove =
        look_up<DeletePortReservation>(library_.get(), "DeletePersistentTcpPortReservation");
}

CallResult<std::uint64_t> WindowsPortReservationSystem::create_reservation(std::uint16_t port) {
    return token_of(calls_.create, port);
}

CallResult<std::uint64_t> WindowsPortReservationSystem::find_reservation(std::uint16_t port) {
    return token_of(calls_.lookup, port);
}

// A reservation is named by its port and count, so no token is needed, but the count of 1 must
// match the one used to create it.
CallResult<> WindowsPortReservationSystem::delete_reservation(std::uint16_t port) {
    if (calls_.remove == nullptr) return std::unexpected(error_proc_not_found);
    return outcome(static_cast<LSTATUS>(calls_.remove(network_order(port), 1)));
}

CallResult<std::uint16_t> WindowsPortReservationSystem::recorded_port() {
    DWORD port = 0;
    DWORD size = sizeof(port);
    // RRF_RT_REG_DWORD makes a value of another type an error, so port is read only when it holds
    // a real number.
    const LSTATUS read = RegGetValueW(record_.root, record_.key.c_str(), record_.value.c_str(),
                                      RRF_RT_REG_DWORD, nullptr, &port, &size);
    if (read != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(read));
    // Checked before the narrowing below, which would turn 113426 (65536 + 47890) into the
    // plausible port 47890.
    if (port == 0 || port > 0xFFFF)
        return std::unexpected(static_cast<std::uint32_t>(ERROR_INVALID_DATA));
    return static_cast<std::uint16_t>(port);
}

CallResult<> WindowsPortReservationSystem::record_port(std::uint16_t port) {
    const auto key = open_for_change(record_);
    if (!key) return std::unexpected(key.error());
    // A REG_DWORD is four bytes and the port only two, so it is widened before its address is
    // passed.
    const DWORD value = port;
    return outcome(RegSetValueExW(key->get(), record_.value.c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

CallResult<> WindowsPortReservationSystem::forget_port() {
    const auto key = open_for_change(record_);
    if (!key) return std::unexpected(key.error());
    // Only the value goes; the key stays. When there is no value, the error is the registry's own
    // ERROR_FILE_NOT_FOUND.
    return outcome(RegDeleteValueW(key->get(), record_.value.c_str()));
}

std::string WindowsPortReservationSystem::describe_error(std::uint32_t code) {
    return system_error_text(code);
}

}  // namespace helper::service
