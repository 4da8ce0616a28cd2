#pragma once

#include <cstdint>
#include <span>

namespace helper::caller {

// An IPv4 address and port in host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const Ipv4Endpoint&) const = default;
};

// MIB_TCP_STATE_* (pinned in win32/windows_owner_system.cpp).
inline constexpr std::uint32_t tcp_state_closed = 1;
inline constexpr std::uint32_t tcp_state_listen = 2;
inline constexpr std::uint32_t tcp_state_established = 5;
inline constexpr std::uint32_t tcp_state_fin_wait1 = 6;
inline constexpr std::uint32_t tcp_state_fin_wait2 = 7;
inline constexpr std::uint32_t tcp_state_closing = 9;
inline constexpr std::uint32_t tcp_state_last_ack = 10;
inline constexpr std::uint32_t tcp_state_time_wait = 11;
inline constexpr std::uint32_t tcp_state_delete_tcb = 12;

// Whether a connection's row shows that its own end has been closed (it sent its FIN, or is
// gone): for the client's row of a connection to the hub, the caller left before its check.
bool has_closed_its_end(std::uint32_t state);

// One row of the system's IPv4 TCP table with its owning process.
struct TcpOwnerRow {
    Ipv4Endpoint local;
    Ipv4Endpoint remote;
    std::uint32_t state = 0;
    std::uint32_t owner_pid = 0;

    bool operator==(const TcpOwnerRow&) const = default;
};

// The client's side of a connection to `server`: the row whose local end is `client` and whose
// remote end is `server`. Null when there is none.
const TcpOwnerRow* find_client_row(std::span<const TcpOwnerRow> rows, Ipv4Endpoint client,
                                   Ipv4Endpoint server);

// The row of the socket that listens on exactly `local`. Null when there is none.
const TcpOwnerRow* find_listener_row(std::span<const TcpOwnerRow> rows, Ipv4Endpoint local);

// The row of a socket that keeps others from binding `wanted`: one on its port and its address or
// the wildcard address, a listener before any other. Null when there is none.
const TcpOwnerRow* find_port_holder_row(std::span<const TcpOwnerRow> rows, Ipv4Endpoint wanted);

}  // namespace helper::caller
