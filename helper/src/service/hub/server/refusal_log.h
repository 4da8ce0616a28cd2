#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "service/caller/caller_check.h"

namespace helper::hub {

// Counts refused callers and words their log entries: the first refusal after a quiet interval
// is written at once, the ones that follow within the interval are held back and written as one
// entry when it ends. So a flood of refusals writes one entry per interval and cannot push the
// rest of the log out. Not thread-safe: one owner calls it.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration default_interval = std::chrono::seconds(10);

    explicit RefusalLog(Clock::duration interval = default_interval);

    // Counts one refusal; the entry to write now, if the interval since the last one has passed.
    std::optional<std::string> refused(Clock::time_point now, const caller::CheckedCaller& caller);

    // When the refusals held back are to be written; none when nothing is held back.
    std::optional<Clock::time_point> due() const;

    // The entry for the refusals held back, if any.
    std::optional<std::string> flush(Clock::time_point now);

private:
    std::string entry() const;

    Clock::duration interval_;
    std::optional<Clock::time_point> last_entry_;
    std::uint64_t held_back_ = 0;
    caller::CheckedCaller last_;
};

}  // namespace helper::hub
