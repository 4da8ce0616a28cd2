/*
 * Keeps the newest entries in a deque behind a single mutex. Appending and both kinds of reading
 * take that mutex, so a reader sees whole entries in the order they were appended.
 */
#include "service/hub/log.h"

#include <deque>
#include <mutex>
#include <utility>

namespace helper::hub {
namespace {

struct Logs {
    std::mutex mutex;
    std::deque<std::string> entries;
};

// Never destroyed: detached Core readers may still append while the process exits.
Logs& logs() {
    static Logs* const instance = new Logs;
    return *instance;
}

}  // namespace

void log_message(std::string entry) {
    Logs& log = logs();
    const std::lock_guard lock(log.mutex);
    while (log.entries.size() >= log_capacity) log.entries.pop_front();
    log.entries.push_back(std::move(entry));
}

std::vector<std::string> snapshot_logs() {
    Logs& log = logs();
    const std::lock_guard lock(log.mutex);
    return {log.entries.begin(), log.entries.end()};
}

std::string joined_logs() {
    Logs& log = logs();
    const std::lock_guard lock(log.mutex);
    std::size_t size = 0;
    // One LF is counted per entry, one more than is needed: "a", "" and "b" reserve 5 bytes for
    // the 4 of the result.
    for (const auto& entry : log.entries) size += entry.size() + 1;
    std::string joined;
    joined.reserve(size);
    for (const auto& entry : log.entries) {
        // Compares addresses, not text, so a later entry equal to the first still gets its
        // separator.
        if (&entry != &log.entries.front()) joined.push_back('\n');
        joined += entry;
    }
    return joined;
}

}  // namespace helper::hub
