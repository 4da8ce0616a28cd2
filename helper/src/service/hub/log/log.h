#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace helper::hub {

inline constexpr std::size_t log_capacity = 100;

// Appends one entry to the process-wide log LOGS, evicting the oldest beyond 100. Any thread.
void log_message(std::string entry);

// A copy of all entries, oldest first, taken under the log's lock.
std::vector<std::string> snapshot_logs();

// The logs reply body: the entries joined with one LF between neighbours. Joined once per
// version of the log, under its lock, and shared by every reply until the next append: a burst of
// /logs requests costs one copy, not one each.
std::shared_ptr<const std::string> joined_logs();

}  // namespace helper::hub
