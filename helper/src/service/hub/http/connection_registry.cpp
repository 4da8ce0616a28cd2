/*
 * Keeps the table of open connections and moves each entry between its kinds, with the counters
 * and the two ordered lists kept in step under one mutex. An entry starts in add, is decided once
 * by admit or settle, and ends in remove; a Registration makes these calls for its connection and
 * removes the entry when destroyed. Connections are told to drain or close only after the mutex is
 * released, through strong pointers gathered under it. Two timers set to the far future serve as
 * wake-up signals for the coroutines that wait for an empty table or for room.
 */
#include "service/hub/http/connection_registry.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <vector>

namespace helper::hub {

namespace asio = boost::asio;

ConnectionRegistry::ConnectionRegistry(asio::any_io_executor server_executor, Bounds bounds)
    : server_executor_(server_executor),
      emptied_(server_executor),
      room_(server_executor),
      bounds_(bounds) {}

std::uint64_t ConnectionRegistry::add(std::weak_ptr<DrainableConnection> connection) {
    std::shared_ptr<DrainableConnection> to_close;
    bool drain_now = false;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++next_id_;
        connections_[id].connection = connection;
        ++unchecked_;
        // Read under the same lock as the insertion: either drain_all finds this entry or the flag
        // is seen here, so no connection misses the drain.
        drain_now = draining_;
        to_close = make_waiting_room();
    }
    // Called after unlocking, because closing may lead back into the registry and the mutex is not
    // recursive.
    if (to_close) to_close->close_now();
    if (drain_now) {
        if (auto alive = connection.lock()) alive->drain();
    }
    return id;
}

// Settled connections only wait to be told no: the one settled longest ago goes first. Unchecked
// ones are never closed here; the accept loop waits for room instead.
std::shared_ptr<DrainableConnection> ConnectionRegistry::make_waiting_room() {
    // The newcomer is already counted: with room for 2, one unchecked and two settled make 3, and
    // the front of settled_ goes.
    if (unchecked_ + settled_.size() <= bounds_.waiting || settled_.empty()) return nullptr;
    return mark_closing(connections_.at(settled_.front()));
}

// Takes the entry out of the count or list that its kind put it in, and returns the connection for
// the caller to close once unlocked. An entry already closing gives null, so nothing is counted
// down twice; null also comes back when the object is gone.
std::shared_ptr<DrainableConnection> ConnectionRegistry::mark_closing(Entry& entry) {
    switch (entry.kind) {
        case Kind::unchecked:
            leave_unchecked();
            break;
        case Kind::settled:
            settled_.erase(entry.position);
            break;
        case Kind::admitted:
            --admitted_;
            // A busy entry is not in idle_, so its position must not be used.
            if (!entry.busy) idle_.erase(entry.position);
            break;
        case Kind::closing:
            return nullptr;
    }
    entry.kind = Kind::closing;  // still counted until it has closed
    return entry.connection.lock();
}

void ConnectionRegistry::leave_unchecked() {
    --unchecked_;
    // The flag is set only by a waiter that found the room full, so several departures post one
    // wake-up.
    if (std::exchange(room_wanted_, false)) wake(room_);
}

ConnectionRegistry::Admission ConnectionRegistry::admit(std::uint64_t id) {
    std::shared_ptr<DrainableConnection> to_close;
    Admission admission = Admission::admitted;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end() || it->second.kind != Kind::unchecked) {
            return Admission::admitted;  // closing already: its protocol closes it at once
        }
        auto& entry = it->second;
        leave_unchecked();
        // mark_closing lowers admitted_, so the next test sees the freed place: with 3 of 3 taken
        // and one idle, the count falls to 2 and the newcomer makes it 3 again. With all three
        // busy, idle_ is empty, the count stays 3 and the newcomer is settled.
        if (admitted_ >= bounds_.admitted && !idle_.empty()) {
            to_close = mark_closing(connections_.at(idle_.front()));
        }
        if (admitted_ >= bounds_.admitted) {
            entry.kind = Kind::settled;
            entry.position = settled_.insert(settled_.end(), id);
            admission = Admission::turned_away;
        } else {
            entry.kind = Kind::admitted;
            ++admitted_;
            entry.busy = false;
            entry.position = idle_.insert(idle_.end(), id);
        }
    }
    if (to_close) to_close->close_now();
    return admission;
}

void ConnectionRegistry::settle(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    // An entry already closing stays so. Moving from unchecked to settled leaves the waiting total
    // unchanged, so nothing has to be closed here.
    if (it == connections_.end() || it->second.kind != Kind::unchecked) return;
    leave_unchecked();
    it->second.kind = Kind::settled;
    it->second.position = settled_.insert(settled_.end(), id);
}

ConnectionRegistry::Handover ConnectionRegistry::rebind(
    std::uint64_t id, std::weak_ptr<DrainableConnection> connection) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    // A missing entry is reported as closed. Otherwise the pointer is swapped and both flags are
    // read under one lock, so a drain or close either shows in the result or reaches the new
    // object.
    if (it == connections_.end()) return {true, draining_};
    it->second.connection = std::move(connection);
    return {it->second.kind == Kind::closing, draining_};
}

void ConnectionRegistry::set_busy(std::uint64_t id, bool busy) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    // Equal states must be skipped: position is valid only while the entry is in idle_, and a
    // second erase would use a dead iterator.
    if (it == connections_.end() || it->second.kind != Kind::admitted ||
        it->second.busy == busy) {
        return;
    }
    auto& entry = it->second;
    entry.busy = busy;
    if (busy) {
        idle_.erase(entry.position);
    } else {
        // Going to the back keeps idle_ ordered by when each connection became idle.
        entry.position = idle_.insert(idle_.end(), id);
    }
}

void ConnectionRegistry::remove(std::uint64_t id) {
    bool now_empty = false;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        (void)mark_closing(it->second);
        connections_.erase(it);
        now_empty = connections_.empty();
    }
    // The waiter checks emptiness and starts its wait in one step on the server executor, so a
    // wake-up posted there cannot slip in between.
    if (now_empty) wake(emptied_);
}

void ConnectionRegistry::wake(asio::steady_timer& timer) {
    // The timers belong to the server executor while callers may be on any thread, so the cancel
    // is posted. Holding self keeps the referenced timer alive until then.
    asio::post(server_executor_, [self = shared_from_this(), &timer] { timer.cancel(); });
}

void ConnectionRegistry::drain_all() {
    std::vector<std::shared_ptr<DrainableConnection>> alive;
    {
        std::lock_guard lock(mutex_);
        draining_ = true;
        alive.reserve(connections_.size());
        for (auto& [id, entry] : connections_) {
            if (auto connection = entry.connection.lock()) alive.push_back(std::move(connection));
        }
        // The drain also ends wait_for_room, so its waiter is woken although no place was freed.
        wake(room_);
    }
    for (auto& connection : alive) connection->drain();
}

void ConnectionRegistry::close_all() {
    std::vector<std::shared_ptr<DrainableConnection>> alive;
    {
        std::lock_guard lock(mutex_);
        alive.reserve(connections_.size());
        for (auto& [id, entry] : connections_) {
            (void)mark_closing(entry);
            // mark_closing gives null for entries that were closing before, so the pointer is
            // taken from the entry and those are told again.
            if (auto connection = entry.connection.lock()) alive.push_back(std::move(connection));
        }
    }
    for (auto& connection : alive) connection->close_now();
}

asio::awaitable<void> ConnectionRegistry::wait_until_empty() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (connections_.empty()) co_return;
        }
        // Only a cancel ends this wait, and the loop then checks the table afresh. Setting the
        // expiry cancels a wait already pending, so each timer serves one waiter at a time.
        emptied_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await emptied_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

asio::awaitable<void> ConnectionRegistry::wait_for_room() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (draining_ || unchecked_ < bounds_.waiting) co_return;
            // Set under the same lock as the check, so a place freed right afterwards finds the
            // flag and posts its wake-up.
            room_wanted_ = true;
        }
        room_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await room_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

std::size_t ConnectionRegistry::size() {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

Registration::Registration(std::shared_ptr<ConnectionRegistry> registry,
                           std::weak_ptr<DrainableConnection> connection)
    : registry_(std::move(registry)), id_(registry_->add(std::move(connection))) {}

// The move leaves the other registry_ null, so only one of the two objects removes the id.
Registration::Registration(Registration&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_), busy_(other.busy_) {}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
        busy_ = other.busy_;
    }
    return *this;
}

Registration::~Registration() { reset(); }

ConnectionRegistry::Admission Registration::admit() {
    return registry_ ? registry_->admit(id_) : ConnectionRegistry::Admission::admitted;
}

void Registration::settle() {
    if (registry_) registry_->settle(id_);
}

ConnectionRegistry::Handover Registration::rebind(std::weak_ptr<DrainableConnection> connection) {
    // With no registry there is nothing to keep the connection reachable, so it is told to close.
    if (!registry_) return {true, false};
    return registry_->rebind(id_, std::move(connection));
}

// Only changes reach the registry: a busy connection serving request after request takes its
// lock twice per request, not more.
void Registration::set_busy(bool busy) {
    if (!registry_ || busy_ == busy) return;
    // Remembers the last value sent, even one the registry ignored because the connection was not
    // admitted; admit must therefore come before the first busy report.
    busy_ = busy;
    registry_->set_busy(id_, busy);
}

void Registration::reset() {
    if (registry_) registry_->remove(id_);
    registry_.reset();
}

}  // namespace helper::hub
