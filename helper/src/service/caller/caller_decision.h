#pragma once

#include <string_view>

#include "service/caller/caller_facts.h"
#include "service/caller/installed_host.h"

namespace helper::caller {

enum class CallerVerdict {
    installed_host,  // allowed: the host from the install folder, at medium integrity or above
    administrator,   // allowed: elevated and a member of Administrators, at high integrity
    core,            // refused: the Core relays traffic of others, so it never speaks for itself
    local_system,    // refused: LocalSystem services fetch for any user (downloads, updates)
    unidentified,    // refused: the process could not be found or read without a race
    other,           // refused: anything else
};

bool is_allowed(CallerVerdict verdict);

// Why a caller was refused or let in, for the log.
std::string_view describe(CallerVerdict verdict);

// Who may use the hub.
CallerVerdict decide_caller(const CallerFacts& facts, const InstalledHost& installed_host,
                            const SamePath& same_path);

}  // namespace helper::caller
