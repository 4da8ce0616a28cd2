#include "service/hub/http/connection_registry.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>
#include <vector>

namespace helper::hub {

namespace asio = boost::asio;

ConnectionRegistry::ConnectionRegistry(asio::any_io_executor server_executor,
                                       std::size_t max_connections)
    : server_executor_(server_executor),
      emptied_(server_executor),
      max_connections_(max_connections) {}

std::uint64_t ConnectionRegistry::add(std::weak_ptr<DrainableConnection> connection) {
    std::shared_ptr<DrainableConnection> to_close;
    bool drain_now = false;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        id = ++next_id_;
        auto& entry = connections_[id];
        entry.connection = connection;
        entry.idle_position = idle_.insert(idle_.end(), id);
        drain_now = draining_;
        if (connections_.size() - closing_ > max_connections_) to_close = make_room(id);
    }
    if (to_close) to_close->close_now();
    if (drain_now) {
        if (auto alive = connection.lock()) alive->drain();
    }
    return id;
}

std::shared_ptr<DrainableConnection> ConnectionRegistry::make_room(std::uint64_t newcomer) {
    auto victim = idle_.front() != newcomer ? idle_.begin() : std::next(idle_.begin());
    if (victim == idle_.end()) victim = idle_.begin();  // every other one is busy: the newcomer
    auto& entry = connections_.at(*victim);
    mark_closing(entry);
    return entry.connection.lock();
}

void ConnectionRegistry::mark_closing(Entry& entry) {
    entry.closing = true;
    ++closing_;
    if (!entry.busy) idle_.erase(entry.idle_position);
    entry.busy = true;  // out of the idle list for good
}

bool ConnectionRegistry::rebind(std::uint64_t id, std::weak_ptr<DrainableConnection> connection) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return true;
    it->second.connection = std::move(connection);
    return it->second.closing;
}

void ConnectionRegistry::set_busy(std::uint64_t id, bool busy) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second.closing || it->second.busy == busy) return;
    auto& entry = it->second;
    entry.busy = busy;
    if (busy) {
        idle_.erase(entry.idle_position);
    } else {
        entry.idle_position = idle_.insert(idle_.end(), id);
    }
}

void ConnectionRegistry::remove(std::uint64_t id) {
    bool now_empty = false;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        if (it->second.closing) {
            --closing_;
        } else if (!it->second.busy) {
            idle_.erase(it->second.idle_position);
        }
        connections_.erase(it);
        now_empty = connections_.empty();
    }
    // The waiter checks emptiness and starts its wait in one step on the server executor, so a
    // wake-up posted there cannot slip in between.
    if (now_empty) {
        asio::post(server_executor_, [self = shared_from_this()] { self->emptied_.cancel(); });
    }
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
    }
    for (auto& connection : alive) connection->drain();
}

void ConnectionRegistry::close_all() {
    std::vector<std::shared_ptr<DrainableConnection>> alive;
    {
        std::lock_guard lock(mutex_);
        alive.reserve(connections_.size());
        for (auto& [id, entry] : connections_) {
            if (!entry.closing) mark_closing(entry);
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
        emptied_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code ignored;
        co_await emptied_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

std::size_t ConnectionRegistry::size() {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

Registration::Registration(std::shared_ptr<ConnectionRegistry> registry,
                           std::weak_ptr<DrainableConnection> connection)
    : registry_(std::move(registry)), id_(registry_->add(std::move(connection))) {}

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

bool Registration::rebind(std::weak_ptr<DrainableConnection> connection) {
    return !registry_ || registry_->rebind(id_, std::move(connection));
}

// Only changes reach the registry: a busy connection serving request after request takes its
// lock twice per request, not more.
void Registration::set_busy(bool busy) {
    if (!registry_ || busy_ == busy) return;
    busy_ = busy;
    registry_->set_busy(id_, busy);
}

void Registration::reset() {
    if (registry_) registry_->remove(id_);
    registry_.reset();
}

}  // namespace helper::hub
