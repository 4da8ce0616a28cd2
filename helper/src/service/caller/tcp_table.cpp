/*
 * Picks single rows out of a TCP table read, by both ends of a connection or by a local endpoint.
 * Connections go through a sorted index of pointers, while listeners and port holders are found by
 * a plain scan; the results point into the caller's rows.
 */
#include "service/caller/tcp_table.h"

#include <algorithm>
#include <tuple>

namespace helper::caller {
namespace {

// The order of the index: both ends, then a socket that is not gone first.
auto sort_key(const TcpOwnerRow& row) {
    return std::tuple(row.local.address, row.local.port, row.remote.address, row.remote.port,
                      is_gone(row.state));
}

auto ends_key(Ipv4Endpoint local, Ipv4Endpoint remote) {
    return std::tuple(local.address, local.port, remote.address, remote.port);
}

}  // namespace

bool is_gone(std::uint32_t state) {
    return state == tcp_state_closed || state == tcp_state_time_wait ||
           state == tcp_state_delete_tcb;
}

ConnectionRows::ConnectionRows(std::span<const TcpOwnerRow> rows) {
    sorted_.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.state != tcp_state_listen) sorted_.push_back(&row);
    }
    std::ranges::sort(sorted_, {}, [](const TcpOwnerRow* row) { return sort_key(*row); });
}

const TcpOwnerRow* ConnectionRows::client_row(Ipv4Endpoint client, Ipv4Endpoint server) const {
    const auto wanted = ends_key(client, server);
    const auto ends = [](const TcpOwnerRow* row) { return ends_key(row->local, row->remote); };
    // The four ends are the leading part of the sort key, so this search is valid on that order.
    // It lands on the first row with these ends, and as false sorts before true, that is a live
    // one if there is any.
    const auto found = std::ranges::lower_bound(sorted_, wanted, {}, ends);
    if (found == sorted_.end() || ends(*found) != wanted) return nullptr;
    return *found;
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
        // Kept only as a fallback, since a listener may still follow.
        if (!found) found = &row;
    }
    return found;
}

}  // namespace helper::caller
