#pragma once

#include <chrono>
#include <mutex>
#include <optional>

namespace helper::service {

// The least time between two Event Log entries for failed Core launches: any local client can
// ask for starts, and a Core file that cannot be launched would fail every one of them.
inline constexpr std::chrono::seconds core_launch_event_interval{60};

// Admits one event, then none until the interval has passed since the last one admitted. Any
// thread.
class EventThrottle {
public:
    explicit EventThrottle(std::chrono::steady_clock::duration interval) : interval_(interval) {}

    bool admit(std::chrono::steady_clock::time_point now);

private:
    std::mutex mutex_;
    const std::chrono::steady_clock::duration interval_;
    std::optional<std::chrono::steady_clock::time_point> last_admitted_;
};

}  // namespace helper::service
