/*
 * Answers a refused connection with one fixed reply and closes it. start() applies the
 * registration's handover, arms the deadline and spawns run(), a coroutine that waits for the
 * request, writes the answer, lingers and closes the socket. drain() and close_now() post their
 * work to the socket's executor, where the flags `draining_` and `waiting_` tell a drain and the
 * coroutine about each other. start() needs an object that a shared_ptr already owns, since it
 * hands out weak and shared pointers to itself.
 */
#include "service/hub/http/refusal_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "service/hub/http/connection_end.h"
#include "service/hub/http/deadline_watch.h"
#include "service/hub/http/first_bytes.h"
#include "service/hub/http/socket_closing.h"

namespace helper::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t read_chunk = 4096;

class RefusalSession final : public DrainableConnection,
                             public std::enable_shared_from_this<RefusalSession> {
public:
    RefusalSession(tcp::socket socket, Refusal refusal,
                   std::shared_ptr<const SessionEnvironment> environment)
        : socket_(std::move(socket)),
          reply_(refusal_reply(refusal)),
          environment_(std::move(environment)),
          deadline_(socket_.get_executor(), environment_->deadlines) {}

    void start(Registration registration) {
        registration_ = std::move(registration);
        // The handover can ask for a close or a drain at once. After a close the coroutine still
        // starts, but its first read fails and it ends; after a drain run() skips the wait and
        // closes unanswered.
        const auto handover = registration_.rebind(weak_from_this());
        if (handover.close) close_connection(socket_);
        draining_ = handover.drain;
        // Writes are tried at once and wait only for what the socket does not take.
        error_code ignored;
        socket_.non_blocking(true, ignored);
        deadline_.start(weak_from_this(), [this] { close_connection(socket_); });
        // Set once and not renewed by reads, so bytes that trickle in buy no time: with a
        // head_timeout of 10 s, a byte every second still ends at 10 s.
        answer_by_ = DeadlineWatch::Clock::now() + environment_->limits.head_timeout;
        deadline_.expires_at(answer_by_);
        // run() itself holds no more than `this`. The lambda's `self` lives as long as the spawned
        // coroutine and keeps the session alive until run() ends.
        asio::co_spawn(
            socket_.get_executor(), [self = shared_from_this()] { return self->run(); },
            asio::detached);
    }

    // Before its request nothing is in progress: it closes at once. Once answered it lingers on,
    // within the linger's bounds and the stop's grace, so that the answer still reaches its peer.
    void drain() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->draining_ = true;
            // Closing fails the pending read or write, so await_request() returns nothing and
            // run() finishes by itself.
            if (self->waiting_) close_connection(self->socket_);
        });
    }

    void close_now() override {
        asio::post(socket_.get_executor(),
                   [self = shared_from_this()] { close_connection(self->socket_); });
    }

private:
    asio::awaitable<void> run() {
        try {
            std::optional<std::string> answer;
            if (!draining_) {
                waiting_ = true;
                answer = co_await await_request();
                // From here a drain leaves the socket open, so that the answer can still go out.
                waiting_ = false;
            }
            bool sent = false;
            if (answer) sent = co_await send(*answer);
            if (sent && begin_linger(socket_, deadline_)) co_await read_away(socket_);
        } catch (const std::exception&) {
            // A failed allocation or the like ends only this connection.
        }
        // Reached on each path, after an exception too. Closing a socket that is already closed
        // does no harm, as close_connection() ignores errors.
        close_connection(socket_);
        deadline_.stop();
    }

    // Reads until the answer can go: the bytes that the answer needs to have come first, and
    // nothing past that. None when the connection is to close unanswered.
    asio::awaitable<std::optional<std::string>> await_request() {
        std::array<char, read_chunk> buffer;
        std::string received;  // until the protocol is known
        std::optional<Http2Refusal> http2;
        for (;;) {
            error_code ec;
            const auto n = co_await socket_.async_read_some(
                asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return std::nullopt;
            std::string_view bytes(buffer.data(), n);
            if (!http2) {
                // The preface may be split over reads, so the bytes pile up until they decide: 20
                // bytes, then 30, are judged as 50.
                received.append(bytes);
                const auto protocol = classify_first_bytes(received);
                if (protocol == FirstBytes::undecided) continue;
                if (protocol == FirstBytes::http1) co_return http1_refusal(reply_);
                const auto& limits = environment_->limits;
                http2.emplace(reply_, limits.max_concurrent_streams, limits.max_head_bytes);
                const std::string preface = http2->preface();
                const bool sent = co_await send(preface);
                if (!sent) co_return std::nullopt;
                deadline_.expires_at(answer_by_);  // a write that waited moved it
                // The refusal takes what follows the preface, from all reads so far: of those 50
                // bytes, the last 26. The view may be empty.
                bytes = std::string_view(received).substr(http2_preface.size());
            }
            switch (http2->take(bytes)) {
                case Http2Refusal::Progress::more:
                    break;
                case Http2Refusal::Progress::answer:
                    co_return http2->answer();
                case Http2Refusal::Progress::broken:
                    co_return std::nullopt;
            }
        }
    }

    // Takes a view, so the bytes must outlive the write; both callers keep them in a local string
    // across the co_await.
    asio::awaitable<bool> send(std::string_view bytes) {
        return write_all(socket_, bytes, deadline_, environment_->limits.send_timeout);
    }

    tcp::socket socket_;
    Reply reply_;
    std::shared_ptr<const SessionEnvironment> environment_;
    // Declared after `socket_` and `environment_`, because its initializer reads both.
    DeadlineWatch deadline_;
    DeadlineWatch::Clock::time_point answer_by_;
    Registration registration_;
    bool draining_ = false;
    bool waiting_ = false;
};

}  // namespace

void start_refusal_session(tcp::socket socket, Refusal refusal,
                           std::shared_ptr<const SessionEnvironment> environment,
                           Registration registration) {
    std::make_shared<RefusalSession>(std::move(socket), refusal, std::move(environment))
        ->start(std::move(registration));
}

}  // namespace helper::hub
