/*
 * Joins one OwnerSystem to the look-up and decision functions. The host's place is found at
 * construction and reused, while each check looks up its connections afresh and judges the facts
 * it gets.
 */
#include "service/caller/caller_check.h"

#include <utility>

namespace helper::caller {

// Members are initialized in declaration order, so system_ must stay declared before
// installed_host_, whose initializer dereferences it.
CallerCheck::CallerCheck(std::unique_ptr<OwnerSystem> system, std::u16string_view helper_executable)
    : system_(std::move(system)),
      installed_host_(locate_installed_host(*system_, helper_executable)) {}

bool CallerCheck::reports_no_owners(Ipv4Endpoint listener) {
    return caller::reports_no_owners(*system_, listener);
}

std::vector<CheckedCaller> CallerCheck::check(std::span<const ConnectionEnds> connections) {
    // Keeps the opened processes alive until the verdicts are made.
    const LookedUpCallers callers = look_up_callers(*system_, connections);
    const SamePath same_path = [this](auto a, auto b) { return system_->same_path(a, b); };
    std::vector<CheckedCaller> checked;
    checked.reserve(callers.facts.size());
    for (const auto& facts : callers.facts) {
        checked.push_back({decide_caller(facts, installed_host_, same_path), facts.pid,
                           facts.image_path, facts.lookup == OwnerLookup::gone});
    }
    return checked;
}

std::optional<PortHolder> CallerCheck::port_holder(Ipv4Endpoint wanted) {
    return find_port_holder(*system_, wanted);
}

}  // namespace helper::caller
