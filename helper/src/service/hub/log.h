#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace helper::hub {

inline constexpr std::size_t log_capacity = 100;

// Appends one entry to the process-wide log LOGS, evicting the oldest beyond 100. Any thread.
void log_message(std::string entry);

// A copy of all entries, oldest first, taken under the log's lock.
std::vector<std::string> snapshot_logs();

// The logs reply body: the entries joined with one LF between neighbours, copied and joined
// under the lock.
std::string joined_logs();

}  // namespace helper::hub
