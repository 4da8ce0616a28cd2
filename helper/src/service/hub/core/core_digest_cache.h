#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace helper::hub {

// What tells one state of the Core file from another without reading it: the file itself (volume
// and index), its size, and its last-write and change times. Any write, rename over it or
// attribute change moves at least one of them.
struct CoreFileIdentity {
    std::uint32_t volume_serial = 0;
    std::uint64_t file_index = 0;
    std::uint64_t size = 0;
    std::int64_t last_write_time = 0;
    std::int64_t change_time = 0;

    bool operator==(const CoreFileIdentity&) const = default;
};

// The ping's digest of the Core, kept for the file state it was computed from: an unchanged Core
// is not hashed again, so a storm of pings costs no reads. Any thread.
class CoreDigestCache {
public:
    std::optional<std::string> find(const CoreFileIdentity& identity) const {
        const std::lock_guard lock(mutex_);
        if (entry_ && entry_->first == identity) return entry_->second;
        return std::nullopt;
    }

    void store(const CoreFileIdentity& identity, std::string digest) {
        const std::lock_guard lock(mutex_);
        entry_.emplace(identity, std::move(digest));
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::pair<CoreFileIdentity, std::string>> entry_;
};

}  // namespace helper::hub
