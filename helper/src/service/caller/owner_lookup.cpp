#include "service/caller/owner_lookup.h"

#include <utility>

#include "service/caller/windows_paths.h"

namespace helper::caller {
namespace {

// The PID that the table names for the client's side of the connection, 0 for none.
CallResult<std::uint32_t> owner_of(OwnerSystem& system, Ipv4Endpoint client, Ipv4Endpoint server) {
    const auto rows = system.connections();
    if (!rows) return std::unexpected(rows.error());
    const auto* row = find_client_row(*rows, client, server);
    return row ? row->owner_pid : 0;
}

}  // namespace

LookedUpCaller look_up_caller(OwnerSystem& system, Ipv4Endpoint client, Ipv4Endpoint server) {
    LookedUpCaller caller;
    auto& facts = caller.facts;
    facts.lookup = OwnerLookup::failed;

    const auto first = owner_of(system, client, server);
    if (!first) return caller;
    facts.pid = *first;
    if (facts.pid == 0) {
        facts.lookup = OwnerLookup::missing;
        return caller;
    }

    const auto opened = system.open_process(facts.pid);
    if (!opened) return caller;
    caller.process = OwnedProcess(system, *opened);

    const auto second = owner_of(system, client, server);
    if (!second) return caller;
    if (*second != facts.pid) {
        facts.lookup = OwnerLookup::raced;
        return caller;
    }

    auto image = system.image_path(caller.process.get());
    if (!image) return caller;
    facts.image_path = std::move(*image);
    const auto token = system.token_facts(caller.process.get());
    if (!token) return caller;
    facts.token = *token;
    facts.lookup = OwnerLookup::found;
    return caller;
}

bool reports_no_owners(OwnerSystem& system, Ipv4Endpoint listener) {
    const auto rows = system.connections_and_listeners();
    if (!rows) return false;
    const auto* row = find_listener_row(*rows, listener);
    return row && row->owner_pid == 0;
}

std::optional<PortHolder> find_port_holder(OwnerSystem& system, Ipv4Endpoint wanted) {
    const auto rows = system.connections_and_listeners();
    if (!rows) return std::nullopt;
    const auto* row = find_port_holder_row(*rows, wanted);
    if (!row || row->owner_pid == 0) return std::nullopt;
    PortHolder holder{row->owner_pid, {}};
    if (const auto opened = system.open_process(holder.pid)) {
        const OwnedProcess process(system, *opened);
        if (const auto image = system.image_path(process.get())) {
            holder.image_name = std::u16string(file_name_of(*image));
        }
    }
    return holder;
}

}  // namespace helper::caller
