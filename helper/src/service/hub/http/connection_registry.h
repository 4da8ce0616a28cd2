#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace helper::hub {

// A connection that can be told to finish or to close: safe to call from any thread.
class DrainableConnection {
public:
    virtual ~DrainableConnection() = default;
    // Finish the request in progress, then close; close at once when there is none.
    virtual void drain() = 0;
    // Close at once, whatever is in progress.
    virtual void close_now() = 0;
};

// Every open connection of the server, so that a drain reaches all of them and can wait until the
// last one has closed, and so that their number stays bounded. Past the bound, the connection idle
// for longest is closed to make room: a flood of idle connections cannot lock out a client that
// comes later, and a request in progress is never cut off. With every connection busy, the new one
// is closed instead. Shared, since a closing connection may outlive the server's frame.
class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
public:
    // `server_executor` must be the (serial) executor that awaits `wait_until_empty`.
    ConnectionRegistry(boost::asio::any_io_executor server_executor, std::size_t max_connections);

    // A new connection counts as idle. One added after the drain began is told to drain at once.
    std::uint64_t add(std::weak_ptr<DrainableConnection> connection);
    // The same registration now names another object (a connection handed to its protocol).
    // True when the connection was already told to close.
    bool rebind(std::uint64_t id, std::weak_ptr<DrainableConnection> connection);
    // Busy while a request is in progress; idle again from the moment it ends.
    void set_busy(std::uint64_t id, bool busy);
    void remove(std::uint64_t id);

    void drain_all();
    void close_all();
    boost::asio::awaitable<void> wait_until_empty();

    std::size_t size();

private:
    struct Entry {
        std::weak_ptr<DrainableConnection> connection;
        bool busy = false;
        bool closing = false;  // told to close; still counted until it has
        std::list<std::uint64_t>::iterator idle_position;
    };

    // Picks what to close when the bound is passed; called with the lock held.
    std::shared_ptr<DrainableConnection> make_room(std::uint64_t newcomer);
    void mark_closing(Entry& entry);

    boost::asio::any_io_executor server_executor_;
    boost::asio::steady_timer emptied_;  // used only on server_executor_
    std::size_t max_connections_;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Entry> connections_;
    std::list<std::uint64_t> idle_;  // the idle connections, longest idle first
    std::size_t closing_ = 0;
    std::uint64_t next_id_ = 0;
    bool draining_ = false;
};

// Keeps one connection registered for as long as it lives.
class Registration {
public:
    Registration() = default;
    Registration(std::shared_ptr<ConnectionRegistry> registry,
                 std::weak_ptr<DrainableConnection> connection);
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

    // True when the connection was already told to close: the new object must close it.
    bool rebind(std::weak_ptr<DrainableConnection> connection);
    void set_busy(bool busy);

private:
    void reset();

    std::shared_ptr<ConnectionRegistry> registry_;
    std::uint64_t id_ = 0;
    bool busy_ = false;
};

}  // namespace helper::hub
