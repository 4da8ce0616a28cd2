#pragma once

#include <cstdint>
#include <span>
#include <vector>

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
inline constexpr std::uint32_t tcp_state_time_wait = 11;
inline constexpr std::uint32_t tcp_state_delete_tcb = 12;

// Whether a connection's row shows its socket gone: for the client's row of a connection to the
// hub, nobody is left to read an answer. A client that has only sent its FIN (FIN_WAIT1, FIN_WAIT2)
// may have shut down its sending side after a whole request and still read the reply.
bool is_gone(std::uint32_t state);

// One row of the system's IPv4 TCP table with its owning process.
struct TcpOwnerRow {
    Ipv4Endpoint local;
    Ipv4Endpoint remote;
    std::uint32_t state = 0;
    std::uint32_t owner_pid = 0;

    bool operator==(const TcpOwnerRow&) const = default;
};

// The connections' rows of one table read, sorted once by their two ends, so that finding the
// rows of a whole round of connections costs one pass over the table and a search each, however
// many rows the table and connections the round hold. Points into `rows`, which must outlive it.
class ConnectionRows {
public:
    explicit ConnectionRows(std::span<const TcpOwnerRow> rows);

    // The client's side of a connection to `server`: the row whose local end is `client` and
    // whose remote end is `server`, one whose socket is not gone before one that is (a port
    // reused while its last connection lingers in TIME_WAIT). Null when there is none.
    const TcpOwnerRow* client_row(Ipv4Endpoint client, Ipv4Endpoint server) const;

private:
    std::vector<const TcpOwnerRow*> sorted_;
};

// The row of the socket that listens on exactly `local`. Null when there is none.
const TcpOwnerRow* find_listener_row(std::span<const TcpOwnerRow> rows, Ipv4Endpoint local);

// The row of a socket that keeps others from binding `wanted`: one on its port and its address or
// the wildcard address, a listener before any other. Null when there is none.
const TcpOwnerRow* find_port_holder_row(std::span<const TcpOwnerRow> rows, Ipv4Endpoint wanted);

}  // namespace helper::caller
