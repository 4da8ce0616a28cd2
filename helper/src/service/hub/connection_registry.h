#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace helper::hub {

// A connection that can be told to finish: safe to call from any thread.
class DrainableConnection {
public:
    virtual ~DrainableConnection() = default;
    virtual void drain() = 0;
};

// Every open connection of the server, so that a drain reaches all of them and can wait until
// the last one has closed. Shared, since a closing connection may outlive the server's frame.
class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
public:
    // `server_executor` must be the (serial) executor that awaits `wait_until_empty`.
    explicit ConnectionRegistry(boost::asio::any_io_executor server_executor);

    // A connection added after the drain began is told to drain at once.
    std::uint64_t add(std::weak_ptr<DrainableConnection> connection);
    void remove(std::uint64_t id);

    void drain_all();
    boost::asio::awaitable<void> wait_until_empty();

private:
    boost::asio::any_io_executor server_executor_;
    boost::asio::steady_timer emptied_;  // used only on server_executor_
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::weak_ptr<DrainableConnection>> connections_;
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

private:
    void reset();

    std::shared_ptr<ConnectionRegistry> registry_;
    std::uint64_t id_ = 0;
};

}  // namespace helper::hub
