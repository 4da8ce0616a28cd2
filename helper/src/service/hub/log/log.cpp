/*
 * Keeps the newest entries behind a mutex, together with a cached string of all of them joined. An
 * append drops the cache, and the next joined_logs builds it again, so entries and cache must
 * change under the same lock.
 */
#include "service/hub/log/log.h"

#include <deque>
#include <mutex>
#include <utility>

namespace helper::hub {
namespace {

struct Logs {
    std::mutex mutex;
    std::deque<std::string> entries;
    std::shared_ptr<const std::string> joined;  // of the current entries; null once stale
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
    // Releases only the log's own reference; a reply still holding the old string keeps it
    // unchanged.
    log.joined.reset();
}

std::vector<std::string> snapshot_logs() {
    Logs& log = logs();
    const std::lock_guard lock(log.mutex);
    return {log.entries.begin(), log.entries.end()};
}

std::shared_ptr<const std::string> joined_logs() {
    Logs& log = logs();
    const std::lock_guard lock(log.mutex);
    // An empty log is cached too: its joined string is empty, but the pointer is not null.
    if (log.joined) return log.joined;
    std::size_t size = 0;
    for (const auto& entry : log.entries) size += entry.size() + 1;
    std::string joined;
    joined.reserve(size);
    for (const auto& entry : log.entries) {
        // The address tells the first entry apart, so repeated texts are still separated.
        if (&entry != &log.entries.front()) joined.push_back('\n');
        joined += entry;
    }
    log.joined = std::make_shared<const std::string>(std::move(joined));
    return log.joined;
}

}  // namespace helper::hub
