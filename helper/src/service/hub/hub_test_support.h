/*
 * Runs the service coroutine on a runtime of its own inside the test process and lets the test
 * steer it from outside. ServedHub starts the service, learns the port through on_listening and
 * ends it through a shared flag that shutdown_when polls. The fake operations run off the test's
 * thread, so they report through EventLog and are held back by Gate, each with its own mutex. A
 * client's io_context runs only while the test is inside one of the client's calls; between calls
 * nothing is read.
 */
#pragma once

// A hub served on a free loopback port with fake operations, and small blocking clients for
// both protocols. Shared by the server's end-to-end tests.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/hub/run_service_until.h"
#include "service/hub/runtime.h"
#include "service/hub/testing/h2_client_session.h"

namespace helper::hub::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

// Events of the fake operations in the order they happened.
class EventLog {
public:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        // Wakes every waiter, since each may be looking for a different event.
        changed_.notify_all();
    }
    // Returns a copy, so the caller can compare it while operations go on appending.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Searches the whole log and not just new entries: an event recorded before the call returns
    // true at once, and a second occurrence of the same text cannot be told from the first.
    bool wait_for(const std::string& event, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::find(events_.begin(), events_.end(), event) != events_.end();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// Blocking operations wait here until the test opens it.
class Gate {
public:
    // The gate has no way to close again, so a wait that starts after this call returns true
    // immediately.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    // Returns false when the time runs out, which keeps a test that fails before opening the gate
    // from blocking an operation for longer than the timeout.
    bool wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return opened_.wait_for(lock, timeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Tests rely on these values: 300-byte bodies have to exceed the body limit, and the idle test
// expects its connection to last at least 400 ms of the 600. Change them together with the tests.
inline ServerLimits small_limits() {
    ServerLimits limits;
    limits.max_body_bytes = 256;
    limits.head_timeout = 300ms;
    limits.body_timeout = 300ms;
    limits.idle_timeout = 600ms;
    limits.accept_pause = 50ms;
    return limits;
}

inline const tcp::endpoint any_loopback_port{asio::ip::make_address_v4("127.0.0.1"), 0};

inline Shutdown shutdown_when(std::shared_ptr<std::atomic<bool>> flag) {
    // The coroutine holds its own reference to the flag, so the flag lives as long as the polling
    // does. Polling every 5 ms lets any thread ask for shutdown with a plain atomic store, without
    // touching the timer, which must not be used from two threads at once.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!flag->load()) {
        timer.expires_after(5ms);
        error_code ignored;
        // An error of the wait goes into `ignored` instead of being thrown; the loop then looks at
        // the flag again.
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// Operations that record what they were asked and answer at once.
inline HubOperations recording_operations(EventLog& events) {
    // The lambdas keep a reference to the log, so it must outlive every copy of these operations.
    HubOperations operations;
    operations.ping = [&events](const PingParams& p) {
        events.add("ping " + p.core_sha256);
        return ping_response(std::string("C:\\helper\\helper.exe"));
    };
    operations.start = [&events](const StartParams& p) {
        events.add("start " + p.address + " " + p.session_id);
        return json_response(StartReply{p.session_id, 4242}, 200);
    };
    operations.stop = [&events](const StopParams& p) {
        events.add("stop " + p.session_id);
        return json_response(StopReply{p.session_id, true, std::nullopt}, 200);
    };
    operations.release_on_shutdown = [&events] { events.add("release"); };
    return operations;
}

// Owns the runtime and the service started on it. Members are destroyed in reverse order of
// declaration, so events_, declared before runtime_, is still there while the runtime goes down.
// Keep that order.
class ServedHub {
public:
    // Operations left empty are filled with recording ones.
    explicit ServedHub(ServerLimits limits = small_limits(), HubOperations operations = {}) {
        const HubOperations recording = recording_operations(events_);
        // Each operation is filled in separately: a test that passes only start still gets its
        // ping, stop and release recorded.
        if (!operations.ping) operations.ping = recording.ping;
        if (!operations.start) operations.start = recording.start;
        if (!operations.stop) operations.stop = recording.stop;
        if (!operations.release_on_shutdown) {
            operations.release_on_shutdown = recording.release_on_shutdown;
        }
        // Port 0: the system picks a free port while binding, and the hub tells which.
        HubConfig config;
        config.operations = std::move(operations);
        config.blocking_pool = &runtime_.blocking();
        config.endpoint = any_loopback_port;
        config.limits = limits;
        config.on_listening = [this](const tcp::endpoint& bound) { port_ = bound.port(); };
        // The promise is shared because it cannot be copied, while the callback that fulfils it
        // may be; it also stays alive if the constructor stops waiting first.
        auto ready = std::make_shared<std::promise<void>>();
        auto ready_future = ready->get_future();
        // The service starts on the runtime's threads while this thread goes on. use_future turns
        // its final result into the future that wait_result reads.
        result_ = asio::co_spawn(
            runtime_.io(),
            run_service_until(std::move(config),
                              [ready] {
                                  ready->set_value();
                                  return Result<>{};
                              },
                              shutdown_when(shutdown_requested_)),
            asio::use_future);
        ready_future.wait_for(5s);  // port_ is written before ready, read only after it
    }

    ~ServedHub() {
        // The service is asked to stop and given up to 10 s to do so before the members it uses
        // are destroyed. Both calls are harmless if the test has already made them.
        request_shutdown();
        wait_result();
    }

    std::uint16_t port() const { return port_; }
    EventLog& events() { return events_; }
    void request_shutdown() { shutdown_requested_->store(true); }

    std::optional<Result<>> wait_result(std::chrono::milliseconds timeout = 10s) {
        // A future gives up its result only once, so the first successful wait stores it in
        // finished_ and later calls, the destructor's among them, return the stored one. An empty
        // optional means the service is still running.
        if (!finished_ && result_.valid() &&
            result_.wait_for(timeout) == std::future_status::ready) {
            finished_ = result_.get();
        }
        return finished_;
    }

private:
    EventLog events_;
    AsyncRuntime runtime_{2, 4};
    std::uint16_t port_ = 0;
    std::shared_ptr<std::atomic<bool>> shutdown_requested_ = std::make_shared<std::atomic<bool>>();
    std::future<Result<>> result_;
    std::optional<Result<>> finished_;
};

using Response = http::response<http::string_body>;

// Runs the client's io_context until `done` or the timeout; cancels what is still pending.
inline bool run_for(asio::io_context& io, tcp::socket& socket, const bool& done,
                    std::chrono::milliseconds timeout) {
    // An io_context that has run out of work stays stopped and would return at once, so it is
    // restarted before each use.
    io.restart();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        // Runs at most one handler, so `done` is looked at again after each.
        io.run_one_for(deadline - std::chrono::steady_clock::now());
    }
    // The pending handler refers to local variables of the caller. It is cancelled and then run to
    // its end here, so that it cannot write to them after they are gone.
    if (!done) {
        error_code ignored;
        socket.cancel(ignored);
        io.restart();
        io.run();
    }
    // Read after the cancelled handler has run. The handlers in this file set their flag on errors
    // too, so a timeout normally returns true with operation_aborted as the result, and callers
    // have to check that result as well.
    return done;
}

class Http1Client {
public:
    explicit Http1Client(std::uint16_t port) {
        socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    }

    // The bytes go out exactly as given, so the test writes the whole request itself,
    // Content-Length included.
    void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

    // `to_head`: the reply to a HEAD request, whose announced body is not sent.
    std::optional<Response> read_response(std::chrono::milliseconds timeout = 5s,
                                          bool to_head = false) {
        http::response_parser<http::string_body> parser;
        // Without this, the reply to a HEAD request announcing 10 bytes would keep the parser
        // waiting for 10 bytes that never come.
        parser.skip(to_head);
        bool done = false;
        error_code result;
        http::async_read(socket_, buffer_, parser, [&](const error_code& ec, std::size_t) {
            result = ec;
            done = true;
        });
        // Timeout, early close and malformed reply all end as nullopt; a cancelled read is caught
        // by `result`.
        if (!run_for(io_, socket_, done, timeout) || result) return std::nullopt;
        return parser.release();
    }

    // Whether the server closes the connection within `timeout`; bytes that arrive are dropped.
    bool closed_within(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char scratch[1024];
        while (std::chrono::steady_clock::now() < deadline) {
            bool done = false;
            error_code result;
            socket_.async_read_some(asio::buffer(scratch), [&](const error_code& ec, std::size_t) {
                result = ec;
                done = true;
            });
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so 0.4 ms left would become 0; the read gets at least 1
            // ms.
            if (!run_for(io_, socket_, done, std::max(left, 1ms))) return false;
            // operation_aborted comes from the cancellation in run_for and means the time ran out,
            // not that the server closed. Without an error, data arrived and the loop reads on.
            if (result && result != asio::error::operation_aborted) return true;
        }
        return false;
    }

private:
    asio::io_context io_;
    tcp::socket socket_{io_};
    // Kept between calls because a read may take in bytes beyond the end of one reply; the next
    // read_response starts with them.
    boost::beast::flat_buffer buffer_;
};

// True only for a refusal. If something listens, the connection is really made and closes again
// when the socket goes out of scope.
inline bool connection_refused(std::uint16_t port) {
    asio::io_context io;
    tcp::socket socket(io);
    error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    return ec == asio::error::connection_refused;
}

// An h2c client over a socket, driven step by step from the test's thread.
class H2Client {
public:
    explicit H2Client(std::uint16_t port) : session_("127.0.0.1:" + std::to_string(port)) {
        socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    }

    std::int32_t submit(const std::string& method, const std::string& path,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::optional<std::string> body = std::nullopt) {
        // Only queues the request in the session and returns its stream id; the frames leave with
        // the next flush.
        return session_.submit(method, path, std::move(headers), std::move(body));
    }

    // Exchanges frames until `done` holds, the connection closes or the time runs out.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::uint8_t buffer[16384];
        while (!done() && !connection_closed && std::chrono::steady_clock::now() < deadline) {
            // Flushing before every read sends newly submitted requests as well as whatever the
            // session produced in answer to the last input. Frames produced by the final input
            // wait for the next call.
            flush();
            bool read = false;
            error_code result;
            std::size_t received = 0;
            socket_.async_read_some(asio::buffer(buffer), [&](const error_code& ec, std::size_t n) {
                result = ec;
                received = n;
                read = true;
            });
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (!run_for(io_, socket_, read, std::max(left, 1ms))) break;
            if (result) {
                // An error other than the cancellation after a timeout counts as the server
                // closing, and the flag then keeps later calls from reading again.
                connection_closed = result != asio::error::operation_aborted;
                break;
            }
            session_.input(std::span<const std::uint8_t>(buffer, received));
        }
        // Asked once more, so the answer is right even if the last input fulfilled the condition
        // just as the time ran out.
        return done();
    }

    bool finished(std::int32_t stream) const { return session_.finished(stream); }

    void flush() {
        const std::string out = session_.output();
        error_code ignored;
        // A failed write is not reported here; a closed connection shows up in the next read.
        if (!out.empty()) asio::write(socket_, asio::buffer(out), ignored);
    }

private:
    H2ClientSession session_;
    asio::io_context io_;
    tcp::socket socket_{io_};

public:
    // Aliases into session_, declared after it so that it exists when they are bound.
    std::map<std::int32_t, H2Response>& responses = session_.responses;
    std::optional<std::int32_t>& goaway_last_stream = session_.goaway_last_stream;
    bool connection_closed = false;
};

}  // namespace helper::hub::testing
