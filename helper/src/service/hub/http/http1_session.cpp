#include "service/hub/http/http1_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "service/hub/http/connection_end.h"
#include "service/hub/http/deadline_watch.h"
#include "service/hub/http/http1_request.h"
#include "service/hub/http/socket_closing.h"

namespace helper::hub {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t read_chunk = 4096;
constexpr std::string_view bad_request =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The read buffer is full and the parser still wants more: a head, a chunk line or a trailer
// section longer than the limits allow.
const error_code buffer_full = http::error::buffer_overflow;

class Http1Session final : public DrainableConnection,
                           public std::enable_shared_from_this<Http1Session> {
public:
    Http1Session(tcp::socket socket, std::string received,
                 std::shared_ptr<const SessionEnvironment> environment)
        : socket_(std::move(socket)),
          environment_(std::move(environment)),
          deadline_(socket_.get_executor(), environment_->deadlines) {
        const auto copied =
            asio::buffer_copy(buffer_.prepare(received.size()), asio::buffer(received));
        buffer_.commit(copied);
    }

    void start(Registration registration) {
        registration_ = std::move(registration);
        const auto handover = registration_.rebind(weak_from_this());
        if (handover.close) close_connection(socket_);
        // Handed over while the server drains: the request that came along is served, no other.
        draining_ = handover.drain;
        // Writes are tried at once and wait only for what the socket does not take (see send).
        error_code ignored;
        socket_.non_blocking(true, ignored);
        deadline_.start(weak_from_this(), [this] { close_connection(socket_); });
        asio::co_spawn(
            socket_.get_executor(), [self = shared_from_this()] { return self->run(); },
            asio::detached);
    }

    void drain() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->draining_ = true;
            if (self->waiting_for_request_ || self->lingering_) {
                close_connection(self->socket_);
            }
        });
    }

    void close_now() override {
        asio::post(socket_.get_executor(),
                   [self = shared_from_this()] { close_connection(self->socket_); });
    }

private:
    // What a served request leaves the connection to do.
    enum class Next {
        request,          // keep-alive: wait for the next one
        close,            // the connection failed or the peer left
        close_after_reply // the reply ended the connection: linger, then close
    };

    asio::awaitable<void> run() {
        try {
            Next next = Next::request;
            while (next == Next::request && co_await await_request()) next = co_await serve_one();
            if (next == Next::close_after_reply) co_await linger();
        } catch (const std::exception&) {
            // A failed allocation or the like ends only this connection.
        }
        close_connection(socket_);
        deadline_.stop();
    }

    // A reply that ended the connection reaches its peer (connection_end.h); a peer that took it
    // closes at once.
    asio::awaitable<void> linger() {
        if (draining_ || !begin_linger(socket_, deadline_)) co_return;
        lingering_ = true;
        co_await read_away(socket_);
    }

    // Waits, within the idle limit, for the first bytes of the next request.
    asio::awaitable<bool> await_request() {
        if (buffer_.size() > 0) co_return true;
        if (draining_) co_return false;
        error_code ec;
        waiting_for_request_ = true;
        deadline_.expires_after(environment_->limits.idle_timeout);
        const auto n = co_await socket_.async_read_some(
            buffer_.prepare(read_chunk), asio::redirect_error(asio::use_awaitable, ec));
        waiting_for_request_ = false;
        if (ec) co_return false;
        buffer_.commit(n);
        co_return true;
    }

    // Feeds the parser from what has arrived and reads only when it needs more: up to the end of
    // the head, or of the whole message. Beast's composed reads post their completion even when
    // the buffer already holds the request, and under Wine every post is a round trip through
    // the system. `limit` (from now) bounds the reads; it is armed only when a read is needed, so
    // a request that came whole sets no timer, and an idle connection wakes for nothing.
    asio::awaitable<error_code> parse(http::request_parser<http::string_body>& parser,
                                      bool whole_message, DeadlineWatch::Clock::duration limit) {
        parser.eager(whole_message);
        std::optional<DeadlineWatch::Clock::time_point> deadline;
        for (;;) {
            if (whole_message ? parser.is_done() : parser.is_header_done()) co_return error_code{};
            error_code ec;
            if (buffer_.size() > 0) {
                const auto used = parser.put(buffer_.data(), ec);
                buffer_.consume(used);
                if (ec && ec != http::error::need_more) co_return ec;
                if (!ec && used > 0) continue;
            }
            // What the parser cannot use yet stays in the buffer; it never grows past the limits.
            if (buffer_.size() + read_chunk > environment_->limits.max_buffered_bytes()) {
                co_return buffer_full;
            }
            if (!deadline) {
                deadline = DeadlineWatch::Clock::now() + limit;
                deadline_.expires_at(*deadline);
            }
            const auto n = co_await socket_.async_read_some(
                buffer_.prepare(read_chunk), asio::redirect_error(asio::use_awaitable, ec));
            if (ec == asio::error::eof) {
                if (!parser.got_some()) co_return http::error::end_of_stream;
                parser.put_eof(ec);
                co_return ec ? ec : error_code(http::error::partial_message);
            }
            if (ec) co_return ec;
            buffer_.commit(n);
        }
    }

    asio::awaitable<Next> serve_one() {
        const auto& limits = environment_->limits;
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
        // Not boost::none: Beast 1.74 then counts every announced length as too large.
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        error_code ec = co_await parse(parser, false, limits.head_timeout);
        if (ec) {
            if (!is_http_error(ec)) co_return Next::close;
            const bool sent = co_await send_raw(bad_request);
            co_return sent ? Next::close_after_reply : Next::close;
        }

        // From a complete head to the reply's last byte, the request is in progress: the
        // connection is not the one to make room for another.
        const BusyWhileServing busy(registration_);
        HubRequest request = hub_request_head(parser.get());
        const bool body_pending = !parser.is_done();
        bool keep_alive = parser.get().keep_alive();
        std::optional<Reply> reply;
        std::optional<std::uint64_t> announced_length;
        if (const auto length = parser.content_length()) announced_length = *length;
        switch (plan_body(request, announced_length, environment_->dispatch.port,
                          limits.max_body_bytes)) {
            case BodyPlan::too_large:
                reply = body_too_large_reply();
                keep_alive = false;
                break;
            case BodyPlan::read:
                // HTTP/1.0 has no interim replies: such a client reads it as the reply.
                if (body_pending && parser.get().version() >= 11 &&
                    expects_continue(parser.get())) {
                    co_await send_raw("HTTP/1.1 100 Continue\r\n\r\n");
                }
                parser.body_limit(limits.max_body_bytes);
                ec = co_await parse(parser, true, limits.body_timeout);
                if (ec == http::error::body_limit || ec == buffer_full) {
                    reply = body_too_large_reply();
                    keep_alive = false;
                } else if (is_http_error(ec)) {
                    reply = unreadable_body_reply();
                    keep_alive = false;
                } else if (ec) {
                    co_return Next::close;
                } else {
                    request.body = std::move(parser.get().body());
                }
                break;
            case BodyPlan::none:
                // The unread body would be taken for the next request.
                if (body_pending) keep_alive = false;
                break;
        }

        deadline_.expires_never();
        if (!reply) {
            auto plan = plan_request(request, environment_->dispatch.port);
            if (auto* operation = std::get_if<Operation>(&plan)) {
                reply = co_await run_operation(std::move(*operation), environment_->dispatch);
            } else {
                reply = std::move(std::get<Reply>(plan));
            }
        }
        keep_alive = keep_alive && !draining_;
        co_return co_await send_reply(std::move(*reply), parser.get(), keep_alive);
    }

    asio::awaitable<Next> send_reply(Reply reply, const http::request<http::string_body>& to,
                                     bool keep_alive) {
        // The body is written from the reply itself, which lives until the write has ended: a
        // shared snapshot of the log is not copied per request.
        http::response<http::span_body<const char>> response{
            static_cast<http::status>(reply.status), to.version()};
        for (auto& header : reply.headers) response.insert(header.name, header.value);
        const std::string_view body = reply.body_text();
        if (to.method() != http::verb::head) response.body() = {body.data(), body.size()};
        response.content_length(body.size());
        response.keep_alive(keep_alive);
        http::response_serializer<http::span_body<const char>> serializer(response);
        // What the socket takes at once needs neither a completion nor a deadline; only the rest
        // waits, within the send limit.
        error_code ec;
        http::write(socket_, serializer, ec);
        if (ec == asio::error::would_block) {
            deadline_.expires_after(environment_->limits.send_timeout);
            co_await http::async_write(socket_, serializer,
                                       asio::redirect_error(asio::use_awaitable, ec));
        }
        if (ec) co_return Next::close;
        co_return keep_alive ? Next::request : Next::close_after_reply;
    }

    // True when all of `bytes` went.
    asio::awaitable<bool> send_raw(std::string_view bytes) {
        return write_all(socket_, bytes, deadline_, environment_->limits.send_timeout);
    }

    // Marks the connection busy for the registry while a request is served.
    class BusyWhileServing {
    public:
        explicit BusyWhileServing(Registration& registration) : registration_(registration) {
            registration_.set_busy(true);
        }
        BusyWhileServing(const BusyWhileServing&) = delete;
        BusyWhileServing& operator=(const BusyWhileServing&) = delete;
        ~BusyWhileServing() { registration_.set_busy(false); }

    private:
        Registration& registration_;
    };

    tcp::socket socket_;
    std::shared_ptr<const SessionEnvironment> environment_;
    DeadlineWatch deadline_;
    beast::flat_buffer buffer_;
    Registration registration_;
    bool draining_ = false;
    bool waiting_for_request_ = false;
    bool lingering_ = false;
};

}  // namespace

void start_http1_session(tcp::socket socket, std::string received,
                         std::shared_ptr<const SessionEnvironment> environment,
                         Registration registration) {
    std::make_shared<Http1Session>(std::move(socket), std::move(received), std::move(environment))
        ->start(std::move(registration));
}

}  // namespace helper::hub
