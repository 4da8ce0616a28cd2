#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "service/caller/caller_decision.h"
#include "service/caller/installed_host.h"
#include "service/caller/owner_lookup.h"
#include "service/caller/owner_system.h"
#include "service/caller/tcp_table.h"

namespace helper::caller {

// The verdict on one connection's process, and what a refusal's log entry names.
struct CheckedCaller {
    CallerVerdict verdict = CallerVerdict::unidentified;
    std::uint32_t pid = 0;      // 0 when no row named one
    std::u16string image_path;  // empty when it could not be read
    bool gone = false;          // the client's socket was gone before it was checked
};

// Who is at the other end of the hub's connections, through one OwnerSystem. Every call blocks
// for the system's look-ups.
class CallerCheck {
public:
    // Looks for the installed host in the layout around `helper_executable` (empty when unknown:
    // then only administrators are let in), once, here.
    CallerCheck(std::unique_ptr<OwnerSystem> system, std::u16string_view helper_executable);

    // Whether the system shows, on the hub's own listener, that it reports no owners at all.
    bool reports_no_owners(Ipv4Endpoint listener);

    // The processes at the client ends of `connections`, one verdict each, in order; decided
    // while they are held open.
    std::vector<CheckedCaller> check(std::span<const ConnectionEnds> connections);

    // Who keeps `wanted` from being bound, when the system says.
    std::optional<PortHolder> port_holder(Ipv4Endpoint wanted);

private:
    std::unique_ptr<OwnerSystem> system_;
    InstalledHost installed_host_;
};

}  // namespace helper::caller
