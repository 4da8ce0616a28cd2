/*
 * Tracks open connections by weak pointer and id under one mutex, so a drain can reach them and a
 * coroutine can wait for them to go. A Registration adds its connection when built and removes it
 * when reset or destroyed. The removal that empties the map cancels a timer on the server
 * executor, which wakes wait_until_empty.
 */
#include "service/hub/connection_registry.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <vector>

namespace helper::hub {

namespace asio = boost::asio;

ConnectionRegistry::ConnectionRegistry(asio::any_io_executor server_executor)
    : server_executor_(server_executor), emptied_(server_executor) {}

std::uint64_t ConnectionRegistry::add(std::weak_ptr<DrainableConnection> connection) {
    bool drain_now = false;
    std::uint64_t id = 0;
    {
        // The entry is stored and draining_ read under one lock, so a connection is either in the
        // map when drain_all copies it or sees the flag here.
        std::lock_guard lock(mutex_);
        id = ++next_id_;
        connections_.emplace(id, connection);
        drain_now = draining_;
    }
    if (drain_now) {
        if (auto alive = connection.lock()) alive->drain();
    }
    return id;
}

void ConnectionRegistry::remove(std::uint64_t id) {
    bool now_empty = false;
    {
        std::lock_guard lock(mutex_);
        // An id that is no longer in the map erases nothing and so wakes nobody.
        now_empty = connections_.erase(id) != 0 && connections_.empty();
    }
    // The waiter checks emptiness and starts its wait in one step on the server executor, so a
    // wake-up posted there cannot slip in between.
    if (now_empty) {
        // The captured shared pointer keeps the timer alive until the handler has run.
        asio::post(server_executor_, [self = shared_from_this()] { self->emptied_.cancel(); });
    }
}

void ConnectionRegistry::drain_all() {
    std::vector<std::shared_ptr<DrainableConnection>> alive;
    {
        std::lock_guard lock(mutex_);
        draining_ = true;
        alive.reserve(connections_.size());
        for (auto& [id, weak] : connections_) {
            if (auto connection = weak.lock()) alive.push_back(std::move(connection));
        }
    }
    // Called after the lock is released: a drain that led to remove on this thread would lock
    // mutex_ twice.
    for (auto& connection : alive) connection->drain();
}

asio::awaitable<void> ConnectionRegistry::wait_until_empty() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (connections_.empty()) co_return;
        }
        // The timer never expires by itself, so a wake-up comes from a cancel; the loop then
        // checks again, as a connection may have been added since.
        emptied_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await emptied_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

Registration::Registration(std::shared_ptr<ConnectionRegistry> registry,
                           std::weak_ptr<DrainableConnection> connection)
    : registry_(std::move(registry)), id_(registry_->add(std::move(connection))) {}

Registration::Registration(Registration&& other) noexcept
    : registry_(std::move(other.registry_)), id_(other.id_) {}

Registration& Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        // Gives up the connection held so far before taking over the other; the emptied source
        // then has nothing to remove.
        reset();
        registry_ = std::move(other.registry_);
        id_ = other.id_;
    }
    return *this;
}

Registration::~Registration() { reset(); }

void Registration::reset() {
    if (registry_) registry_->remove(id_);
    registry_.reset();
}

}  // namespace helper::hub
