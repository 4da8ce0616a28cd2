#include "service/hub/http/http2_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <unordered_map>
#include <utility>

#include "service/hub/http/connection_end.h"
#include "service/hub/http/deadline_watch.h"
#include "service/hub/http/http2_protocol.h"
#include "service/hub/http/socket_closing.h"

namespace helper::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = DeadlineWatch::Clock;

// The read buffer lives as long as the connection, and the heap keeps what connections freed:
// requests are small, and a 16 KiB buffer raised what the idle service held after a load.
constexpr std::size_t read_chunk = 4 * 1024;
constexpr std::size_t write_batch = 64 * 1024;

// The connection around an Http2Protocol: reads into it, keeps one write of its output in flight,
// runs the operations it asks for, watches its deadlines and drains it. Every handler that runs on
// the connection's strand goes through `guard`: an exception closes this connection and no other.
class Http2Session final : public DrainableConnection,
                           public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(tcp::socket socket, std::string received,
                 std::shared_ptr<const SessionEnvironment> environment)
        : socket_(std::move(socket)),
          received_(std::move(received)),
          environment_(std::move(environment)),
          deadline_(socket_.get_executor(), environment_->deadlines),
          written_out_(socket_.get_executor()) {}

    void start(Registration registration) {
        registration_ = std::move(registration);
        const auto handover = registration_.rebind(weak_from_this());
        protocol_ = Http2Protocol::create(environment_->dispatch.port, environment_->limits,
                                          Clock::now());
        if (!protocol_ || handover.close) {
            close();
            return;
        }
        // Writes are tried at once and wait only for what the socket does not take.
        error_code ignored;
        socket_.non_blocking(true, ignored);
        deadline_.start(weak_from_this(), [this] {
            guard([this] {
                const auto now = Clock::now();
                if (lingering_ || (writing_ && now >= write_deadline_)) {
                    close();  // the linger is over, or the client does not read what we write
                    return;
                }
                protocol_->expire(now);
                pump_writes();
                watch_next_deadline();
            });
        });
        asio::co_spawn(
            socket_.get_executor(), [self = shared_from_this()] { return self->read_loop(); },
            asio::detached);
        // Handed over while the server drains: GOAWAY once the preface that came along has been
        // taken (the read loop's start was posted first).
        if (handover.drain) drain();
    }

    void drain() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->guard([&] {
                if (self->closed_) return;
                self->protocol_->shut_down();
                self->pump_writes();
            });
        });
    }

    void close_now() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

private:
    template <class Work>
    void guard(Work&& work) {
        try {
            work();
        } catch (...) {
            close();
        }
    }

    // Reads, and writes what each input produced before it reads again. Under Wine a read left
    // pending while the reply is written costs about a fifth of the request rate: the two
    // completions meet on the connection's strand. Nor does it read while a write of
    // `pump_writes` waits for the peer: every input can make output (nghttp2 answers what it
    // refuses on its own), and a peer that sends without reading would make it grow without bound.
    asio::awaitable<void> read_loop() {
        try {
            if (!received_.empty()) {
                const std::string preface = std::exchange(received_, {});
                if (!take(preface.data(), preface.size())) co_return;
                co_await write_output();
            }
            std::array<char, read_chunk> buffer;
            while (!closed_) {
                if (lingering_) {
                    co_await read_away(socket_);
                    close();
                    break;
                }
                error_code ec;
                if (writing_) {
                    written_out_.expires_at(asio::steady_timer::time_point::max());
                    co_await written_out_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
                    continue;
                }
                const auto n = co_await socket_.async_read_some(
                    asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
                if (closed_) break;
                if (ec) {
                    close();
                    break;
                }
                if (lingering_) continue;  // the session has ended: what came is read away
                if (!take(buffer.data(), n)) break;
                co_await write_output();
            }
        } catch (const std::exception&) {
            close();
        }
    }

    bool take(const char* data, std::size_t size) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(data), size);
        if (!protocol_->receive(bytes, Clock::now())) {
            close();
            return false;
        }
        for (auto& pending : protocol_->take_operations()) run(std::move(pending));
        withdraw_reset_streams();
        note_activity();
        return !closed_;
    }

    // The read loop's writes. With a write of `pump_writes` in flight, that one sends the rest.
    asio::awaitable<void> write_output() {
        while (!writing_ && next_write()) {
            if (write_at_once()) continue;
            begin_write();
            error_code ec;
            co_await asio::async_write(socket_, pending_bytes(),
                                       asio::redirect_error(asio::use_awaitable, ec));
            writing_ = false;
            if (ec) close();
        }
        watch_next_deadline();
    }

    // Sends what the socket takes at once: that needs neither a completion nor a deadline, and
    // a client that reads never leaves more. True when all of the batch went.
    bool write_at_once() {
        error_code ec;
        written_ = asio::write(socket_, asio::buffer(write_buffer_), ec);
        if (ec && ec != asio::error::would_block) {
            close();
            return true;
        }
        return !ec;
    }

    asio::const_buffer pending_bytes() const {
        return asio::buffer(write_buffer_.data() + written_, write_buffer_.size() - written_);
    }

    void run(Http2Protocol::PendingOperation pending) {
        const auto id = pending.stream_id;
        tickets_[id] = submit_operation(
            std::move(pending.operation), environment_->dispatch, socket_.get_executor(),
            [self = shared_from_this(), id](Reply reply) {
                self->tickets_.erase(id);
                if (self->closed_) return;
                self->guard([&] {
                    self->protocol_->complete(id, std::move(reply));
                    self->note_activity();
                    self->schedule_pump();
                });
            });
    }

    // A reset stream's operation is dropped if it has not begun.
    void withdraw_reset_streams() {
        for (const auto id : protocol_->take_withdrawn()) {
            if (auto it = tickets_.find(id); it != tickets_.end()) {
                environment_->dispatch.work->withdraw(it->second);
            }
        }
    }

    // Replies finishing close together share one write.
    void schedule_pump() {
        if (pump_scheduled_) return;
        pump_scheduled_ = true;
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->pump_scheduled_ = false;
            self->guard([&] {
                self->pump_writes();
                self->watch_next_deadline();
            });
        });
    }

    // Writes for what happens between reads: replies of operations, the drain, expired deadlines.
    void pump_writes() {
        while (!writing_ && next_write()) {
            if (write_at_once()) continue;
            begin_write();
            asio::async_write(socket_, pending_bytes(),
                              [self = shared_from_this()](const error_code& ec, std::size_t) {
                                  self->writing_ = false;
                                  if (ec) {
                                      self->close();
                                      return;
                                  }
                                  self->guard([&] {
                                      self->pump_writes();
                                      self->watch_next_deadline();  // streams close as replies go
                                  });
                                  if (!self->writing_) self->written_out_.cancel();  // read on
                              });
            return;
        }
    }

    // The write deadline joins the streams' own: a stream whose reply does not move is reset on
    // time while another waits for the socket.
    void begin_write() {
        writing_ = true;
        write_deadline_ = Clock::now() + environment_->limits.send_timeout;
        watch_next_deadline();
    }

    // Fills the write buffer with the protocol's next output; false when there is nothing to
    // write. There is one write in flight at most, and the connection ends once the protocol
    // wants neither to read nor to write.
    bool next_write() {
        if (closed_ || lingering_) return false;
        write_buffer_.clear();
        if (!protocol_->take_output(write_buffer_, write_batch, Clock::now())) {
            close();
            return false;
        }
        withdraw_reset_streams();
        note_activity();
        if (write_buffer_.empty()) {
            if (protocol_->finished()) linger();
            return false;
        }
        return true;
    }

    // A connection is busy while an operation runs for it or a reply moves: never the one closed
    // to make room for another connection. A stream that is only open (a request that never
    // ends, a reply that the peer's window holds back) does not make it busy.
    void note_activity() { registration_.set_busy(!tickets_.empty() || protocol_->replying()); }

    // The session's last word, its GOAWAY (after a drain, at the idle limit, to a peer that broke
    // the protocol), reaches its peer (connection_end.h). Also while the server drains: the GOAWAY
    // tells which requests were not taken and may be sent again, and the stop's grace bounds it.
    void linger() {
        if (!begin_linger(socket_, deadline_)) {
            close();
            return;
        }
        lingering_ = true;
        written_out_.cancel();  // a read loop that waits for a write reads away instead
    }

    void watch_next_deadline() {
        if (closed_ || lingering_) return;
        auto next = protocol_->next_deadline();
        if (writing_) next = std::min(next, write_deadline_);
        deadline_.expires_at(next);
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        close_connection(socket_);
        deadline_.stop();
        written_out_.cancel();
        for (const auto& [id, ticket] : tickets_) environment_->dispatch.work->withdraw(ticket);
    }

    tcp::socket socket_;
    std::string received_;
    std::shared_ptr<const SessionEnvironment> environment_;
    DeadlineWatch deadline_;
    asio::steady_timer written_out_;  // wakes the read loop once the peer took a pending write
    std::unique_ptr<Http2Protocol> protocol_;
    std::string write_buffer_;
    std::size_t written_ = 0;  // of write_buffer_, when the rest waits for an asynchronous write
    Clock::time_point write_deadline_ = Clock::time_point::max();
    std::unordered_map<std::int32_t, BlockingWork::Ticket> tickets_;
    bool writing_ = false;
    bool pump_scheduled_ = false;
    bool lingering_ = false;
    bool closed_ = false;
    Registration registration_;
};

}  // namespace

void start_http2_session(tcp::socket socket, std::string received,
                         std::shared_ptr<const SessionEnvironment> environment,
                         Registration registration) {
    std::make_shared<Http2Session>(std::move(socket), std::move(received), std::move(environment))
        ->start(std::move(registration));
}

}  // namespace helper::hub
