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
// last one has closed, and so that their number stays bounded. A connection is first waiting:
// unchecked until the caller check has decided, then, if it is not let in, settled (refused, or
// turned away because every place is busy) until it has been answered. Only admitted connections
// take the places of `Bounds::admitted`, so nothing that waits can push out a caller that was let
// in. Waiting connections have a small room of their own: past it, the one settled longest ago is
// closed; while it is full of unchecked ones, the server accepts no more (`wait_for_room`), and
// the system's backlog holds the rest in order. Among admitted connections, past the bound, the
// one idle for longest is closed to make room; a request in progress is never cut off, and with
// every admitted connection busy the new one is turned away. Shared, since a closing connection
// may outlive the server's frame.
class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
public:
    struct Bounds {
        std::size_t admitted = 64;
        std::size_t waiting = 128;
    };

    // `server_executor` must be the (serial) executor that awaits `wait_until_empty` and
    // `wait_for_room`.
    ConnectionRegistry(boost::asio::any_io_executor server_executor, Bounds bounds);

    // A new connection, unchecked. One added after the drain began is told to drain at once.
    std::uint64_t add(std::weak_ptr<DrainableConnection> connection);

    enum class Admission { admitted, turned_away };
    // The caller may use the hub: the connection takes an admitted place, or is settled and
    // turned away when every place is held by a connection with a request in progress.
    Admission admit(std::uint64_t id);
    // The caller was refused: the connection only waits to be answered.
    void settle(std::uint64_t id);

    // What a connection handed to its protocol must do at once.
    struct Handover {
        bool close = false;  // it was told to close
        bool drain = false;  // the drain has begun
    };
    // The same registration now names another object (a connection handed to its protocol).
    Handover rebind(std::uint64_t id, std::weak_ptr<DrainableConnection> connection);
    // An admitted connection is busy while a request is in progress; idle again from the moment
    // it ends.
    void set_busy(std::uint64_t id, bool busy);
    void remove(std::uint64_t id);

    void drain_all();
    void close_all();
    boost::asio::awaitable<void> wait_until_empty();
    // Until the waiting room has a place for an unchecked connection, or the drain has begun.
    boost::asio::awaitable<void> wait_for_room();

    std::size_t size();

private:
    enum class Kind { unchecked, settled, admitted, closing };
    struct Entry {
        std::weak_ptr<DrainableConnection> connection;
        Kind kind = Kind::unchecked;
        bool busy = false;
        std::list<std::uint64_t>::iterator position;  // in idle_ or settled_, when in one
    };

    // Called with the lock held; each returns the connection to close, if any.
    std::shared_ptr<DrainableConnection> mark_closing(Entry& entry);
    std::shared_ptr<DrainableConnection> make_waiting_room();
    void leave_unchecked();
    void wake(boost::asio::steady_timer& timer);

    boost::asio::any_io_executor server_executor_;
    boost::asio::steady_timer emptied_;  // used only on server_executor_
    boost::asio::steady_timer room_;     // likewise
    Bounds bounds_;
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, Entry> connections_;
    std::list<std::uint64_t> idle_;     // admitted and idle, longest idle first
    std::list<std::uint64_t> settled_;  // settled, longest settled first
    std::size_t unchecked_ = 0;
    std::size_t admitted_ = 0;
    std::uint64_t next_id_ = 0;
    bool draining_ = false;
    bool room_wanted_ = false;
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

    ConnectionRegistry::Admission admit();
    void settle();
    ConnectionRegistry::Handover rebind(std::weak_ptr<DrainableConnection> connection);
    void set_busy(bool busy);

private:
    void reset();

    std::shared_ptr<ConnectionRegistry> registry_;
    std::uint64_t id_ = 0;
    bool busy_ = false;
};

}  // namespace helper::hub
