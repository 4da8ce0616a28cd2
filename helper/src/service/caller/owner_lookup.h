#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/caller/caller_facts.h"
#include "service/caller/owner_system.h"
#include "service/caller/tcp_table.h"

namespace helper::caller {

// The two ends of one connection to the hub.
struct ConnectionEnds {
    Ipv4Endpoint client;
    Ipv4Endpoint server;
};

// The facts about the processes at the client ends of connections, with those processes held
// open: while a handle is open its PID cannot pass to another process, so the facts stay their
// own for as long as the callers are decided.
struct LookedUpCallers {
    std::vector<CallerFacts> facts;  // one for each connection, in order
    std::vector<OwnedProcess> processes;
};

// Reads the table once for all the connections, opens each owner once, reads the table again to
// confirm that the owners still hold their connections (a PID of an exited process can be reused
// between the two reads), then reads each owner's image path and token. So a queue of checks
// costs two table reads however long it is, and each read is sorted once for all its look-ups. A
// connection whose client's socket is already gone is `gone`, and its owner is not looked at.
LookedUpCallers look_up_callers(OwnerSystem& system, std::span<const ConnectionEnds> connections);

// True only on positive evidence: the table lists the listener on `listener` with owner PID 0,
// as systems that report no owners at all do. A failed call or a missing row is no evidence.
bool reports_no_owners(OwnerSystem& system, Ipv4Endpoint listener);

// Who holds a port that could not be bound.
struct PortHolder {
    std::uint32_t pid = 0;
    std::u16string image_name;  // empty when the process could not be read

    bool operator==(const PortHolder&) const = default;
};

// None when the table cannot be read, lists no holder or names none (PID 0).
std::optional<PortHolder> find_port_holder(OwnerSystem& system, Ipv4Endpoint wanted);

}  // namespace helper::caller
