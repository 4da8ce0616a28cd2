/*
 * Finds the process at the client end of each connection, and who holds a port. The connection
 * table names owners by pid, and a pid can pass to another process after an exit, so the look-up
 * reads the table, opens the owners and reads the table again. Only connections whose row still
 * names the same pid go on to have image and token read.
 */
#include "service/caller/owner_lookup.h"

#include <unordered_map>
#include <utility>

#include "service/caller/windows_paths.h"

namespace helper::caller {
namespace {

// One owner of one or more of the connections, while it is looked at.
struct Owner {
    std::uint32_t pid = 0;
    OwnerSystem::Process process = nullptr;  // null until opened
    std::vector<std::size_t> connections;    // indexes of the connections it holds
};

}  // namespace

LookedUpCallers look_up_callers(OwnerSystem& system, std::span<const ConnectionEnds> connections) {
    LookedUpCallers callers;
    callers.facts.resize(connections.size());  // each `failed` until shown otherwise
    const auto first = system.connections();
    if (!first) return callers;

    // Connections are grouped by pid so a process is opened once: if pid 100 holds connections 0
    // and 2 and pid 200 holds 1, the lists are {0, 2} and {1}.
    std::vector<Owner> owners;
    std::unordered_map<std::uint32_t, std::size_t> owner_of_pid;  // index into `owners`
    const ConnectionRows first_rows(*first);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        auto& facts = callers.facts[i];
        const auto* row = first_rows.client_row(connections[i].client, connections[i].server);
        // Tested before the owner, so a closed socket's row with pid 0 counts as gone, not
        // missing.
        if (row && is_gone(row->state)) {
            facts.lookup = OwnerLookup::gone;
            continue;
        }
        if (!row || row->owner_pid == 0) {
            facts.lookup = OwnerLookup::missing;
            continue;
        }
        facts.pid = row->owner_pid;
        // The size before the push is the index the new owner will get; an index stays valid when
        // the vector grows.
        const auto [owner, added] = owner_of_pid.try_emplace(facts.pid, owners.size());
        if (added) {
            owners.push_back(Owner{.pid = facts.pid, .process = nullptr, .connections = {}});
        }
        owners[owner->second].connections.push_back(i);
    }

    for (auto& owner : owners) {
        const auto opened = system.open_process(owner.pid);
        if (!opened) continue;  // failed: the process may have exited
        owner.process = *opened;
        // Stored in the result, so the process stays open while the caller decides.
        callers.processes.emplace_back(system, *opened);
    }
    if (callers.processes.empty()) return callers;

    // Must follow the opens: a read made earlier could not show that the opened process still owns
    // the row.
    const auto second = system.connections();
    if (!second) return callers;
    const ConnectionRows second_rows(*second);
    for (auto& owner : owners) {
        if (owner.process == nullptr) continue;
        // Drops connections whose row vanished or changed owner and marks them raced on the way.
        std::erase_if(owner.connections, [&](std::size_t i) {
            const auto* row = second_rows.client_row(connections[i].client, connections[i].server);
            if (row && row->owner_pid == owner.pid) return false;
            callers.facts[i].lookup = OwnerLookup::raced;
            return true;
        });
        if (owner.connections.empty()) continue;
        // Image and token must both be readable before any fact is filled in; otherwise these
        // connections stay failed.
        auto image = system.image_path(owner.process);
        if (!image) continue;
        const auto token = system.token_facts(owner.process);
        if (!token) continue;
        for (const auto i : owner.connections) {
            callers.facts[i].image_path = *image;
            callers.facts[i].token = *token;
            callers.facts[i].lookup = OwnerLookup::found;
        }
    }
    return callers;
}

bool reports_no_owners(OwnerSystem& system, Ipv4Endpoint listener) {
    const auto rows = system.listeners();
    if (!rows) return false;
    const auto* row = find_listener_row(*rows, listener);
    // True needs a row that was found and has pid 0; a failed read or an absent row gives false.
    return row && row->owner_pid == 0;
}

std::optional<PortHolder> find_port_holder(OwnerSystem& system, Ipv4Endpoint wanted) {
    // A listener is what keeps a port from being bound: its table is small, where the whole
    // table can take seconds to read after heavy use.
    const auto rows = system.listeners();
    if (!rows) return std::nullopt;
    const auto* row = find_port_holder_row(*rows, wanted);
    if (!row || row->owner_pid == 0) return std::nullopt;
    // The pid is reported even if the process cannot be opened or its image read; the name is then
    // empty.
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
