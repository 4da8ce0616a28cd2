#include "service/caller/caller_decision.h"

#include "service/caller/windows_paths.h"

namespace helper::caller {

bool is_allowed(CallerVerdict verdict) {
    switch (verdict) {
        case CallerVerdict::installed_host:
        case CallerVerdict::administrator:
            return true;
        case CallerVerdict::local_system:
        case CallerVerdict::core:
        case CallerVerdict::unidentified:
        case CallerVerdict::other:
            break;
    }
    return false;
}

std::string_view describe(CallerVerdict verdict) {
    switch (verdict) {
        case CallerVerdict::installed_host:
            return "the installed host";
        case CallerVerdict::administrator:
            return "an elevated administrator";
        case CallerVerdict::local_system:
            return "LocalSystem, which acts for other programs";
        case CallerVerdict::core:
            return "the Core";
        case CallerVerdict::unidentified:
            return "an unidentified process";
        case CallerVerdict::other:
            break;
    }
    return "a process that is not allowed";
}

CallerVerdict decide_caller(const CallerFacts& facts, const InstalledHost& installed_host,
                            const SamePath& same_path) {
    if (facts.lookup != OwnerLookup::found) return CallerVerdict::unidentified;
    // The Core runs as LocalSystem and its proxy relays what web pages and LAN devices send: it
    // is refused before the rights it holds are looked at.
    if (same_path(file_name_of(facts.image_path), core_file_name)) return CallerVerdict::core;
    const auto& token = facts.token;
    if (names_installed_host(facts.image_path, installed_host, same_path) &&
        token.integrity_level >= medium_integrity) {
        return CallerVerdict::installed_host;
    }
    // A sandbox that lowered its integrity keeps its groups: the level tells it from the real
    // thing.
    if (token.integrity_level < high_integrity) return CallerVerdict::other;
    // Its token is elevated and holds Administrators, but a LocalSystem service that fetches URLs
    // for any program (a download job, say) would hand every program the API.
    if (token.local_system) return CallerVerdict::local_system;
    if (token.elevated && token.administrators_member) return CallerVerdict::administrator;
    return CallerVerdict::other;
}

}  // namespace helper::caller
