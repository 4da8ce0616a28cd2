/*
 * Compares and updates the last admitted time under one lock, so two callers cannot both be
 * admitted on the same old time; a refusal leaves that time alone.
 */
#include "service/windows/event_throttle.h"

namespace helper::service {

bool EventThrottle::admit(std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(mutex_);
    if (last_admitted_ && now - *last_admitted_ < interval_) return false;
    last_admitted_ = now;
    return true;
}

}  // namespace helper::service
