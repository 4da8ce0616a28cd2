#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/caller/caller_facts.h"
#include "service/caller/owner_system.h"
#include "service/caller/tcp_table.h"

namespace helper::caller {

// The facts about the process at `client`'s end of a connection to `server`, with that process
// held open: while a handle is open its PID cannot pass to another process, so the facts stay
// its own for as long as the caller decides.
struct LookedUpCaller {
    CallerFacts facts;
    OwnedProcess process;
};

// Finds the connection's row, opens its owner, reads the table again to confirm that the owner
// still holds the connection (a PID of an exited process can be reused between the two reads),
// then reads the image path and the token.
LookedUpCaller look_up_caller(OwnerSystem& system, Ipv4Endpoint client, Ipv4Endpoint server);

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
