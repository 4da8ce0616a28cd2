#include "service/caller/tcp_table.h"

namespace helper::caller {

bool has_closed_its_end(std::uint32_t state) {
    switch (state) {
        case tcp_state_closed:
        case tcp_state_fin_wait1:
        case tcp_state_fin_wait2:
        case tcp_state_closing:
        case tcp_state_last_ack:
        case tcp_state_time_wait:
        case tcp_state_delete_tcb:
            return true;
        default:
            return false;
    }
}

const TcpOwnerRow* find_client_row(std::span<const TcpOwnerRow> rows, Ipv4Endpoint client,
                                   Ipv4Endpoint server) {
    for (const auto& row : rows) {
        if (row.local == client && row.remote == server && row.state != tcp_state_listen) {
            return &row;
        }
    }
    return nullptr;
}

const TcpOwnerRow* find_listener_row(std::span<const TcpOwnerRow> rows, Ipv4Endpoint local) {
    for (const auto& row : rows) {
        if (row.state == tcp_state_listen && row.local == local) return &row;
    }
    return nullptr;
}

const TcpOwnerRow* find_port_holder_row(std::span<const TcpOwnerRow> rows, Ipv4Endpoint wanted) {
    const TcpOwnerRow* found = nullptr;
    for (const auto& row : rows) {
        if (row.local.port != wanted.port) continue;
        if (row.local.address != wanted.address && row.local.address != 0) continue;
        if (row.state == tcp_state_listen) return &row;
        if (!found) found = &row;
    }
    return found;
}

}  // namespace helper::caller
