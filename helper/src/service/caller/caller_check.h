#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/caller/caller_decision.h"
#include "service/caller/owner_lookup.h"
#include "service/caller/owner_system.h"
#include "service/caller/tcp_table.h"

namespace helper::caller {

// The verdict on one connection's process, and what a refusal's log entry names.
struct CheckedCaller {
    CallerVerdict verdict = CallerVerdict::unidentified;
    std::uint32_t pid = 0;      // 0 when no row named one
    std::u16string image_path;  // empty when it could not be read
    bool closed = false;        // the client closed its end before it was checked
};

// Who is at the other end of the hub's connections, through one OwnerSystem. Every call blocks
// for the system's look-ups.
class CallerCheck {
public:
    // `installed_host`: the host's full path, empty when the layout has none.
    CallerCheck(std::unique_ptr<OwnerSystem> system, std::u16string installed_host);

    // Whether the system shows, on the hub's own listener, that it reports no owners at all.
    bool reports_no_owners(Ipv4Endpoint listener);

    // The processes at the client ends of `connections`, one verdict each, in order; decided
    // while they are held open.
    std::vector<CheckedCaller> check(std::span<const ConnectionEnds> connections);

    // Who keeps `wanted` from being bound, when the system says.
    std::optional<PortHolder> port_holder(Ipv4Endpoint wanted);

private:
    std::unique_ptr<OwnerSystem> system_;
    std::u16string installed_host_;
};

}  // namespace helper::caller
