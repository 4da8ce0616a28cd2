#include "service/caller/caller_check.h"

#include <utility>

namespace helper::caller {

CallerCheck::CallerCheck(std::unique_ptr<OwnerSystem> system, std::u16string installed_host)
    : system_(std::move(system)), installed_host_(std::move(installed_host)) {}

bool CallerCheck::reports_no_owners(Ipv4Endpoint listener) {
    return caller::reports_no_owners(*system_, listener);
}

CheckedCaller CallerCheck::check(Ipv4Endpoint client, Ipv4Endpoint server) {
    const LookedUpCaller caller = look_up_caller(*system_, client, server);
    const auto verdict = decide_caller(caller.facts, installed_host_,
                                       [this](auto a, auto b) { return system_->same_path(a, b); });
    return {verdict, caller.facts.pid, caller.facts.image_path};
}

std::optional<PortHolder> CallerCheck::port_holder(Ipv4Endpoint wanted) {
    return find_port_holder(*system_, wanted);
}

}  // namespace helper::caller
