/*
 * Serves one HTTP/2 connection: nghttp2 does the framing, and the session moves bytes, collects
 * requests and submits replies. Bytes from the socket go through feed into nghttp2, whose
 * callbacks fill one Stream per request and either answer it there or spawn its operation. Replies
 * are queued in nghttp2 and leave through pump_writes, which also closes a finished connection.
 * There are no locks, so the socket's executor must not run two of the session's handlers at once.
 */
#include "service/hub/http2_session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/hub/socket_closing.h"

namespace helper::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = asio::steady_timer::clock_type;

constexpr std::size_t read_chunk = 16 * 1024;
constexpr std::size_t write_batch = 64 * 1024;
constexpr std::uint32_t max_concurrent_streams = 128;

struct SessionDeleter {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
};
using SessionPtr = std::unique_ptr<nghttp2_session, SessionDeleter>;

// One request and its reply, kept until the stream closes. At most one deadline applies at a time:
// the head's, then the body's, then none once the request is answered.
struct Stream {
    HubRequest request;
    std::optional<std::uint64_t> content_length;
    bool wants_body = false;
    bool head_method = false;  // a reply to HEAD carries no body
    bool request_complete = false;  // the client has ended its side
    bool answered = false;          // dispatched, or a reply submitted
    std::optional<Clock::time_point> deadline;
    std::string response_body;
    std::size_t response_sent = 0;
};

void lower_in_place(std::string& text) {
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// Holds pointers into both strings, so they must live unchanged until nghttp2_submit_response has
// copied them, which it does with the NONE flag. The const_cast only suits the C struct; nothing
// is written through it.
nghttp2_nv header_pair(const std::string& name, const std::string& value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
            value.size(), NGHTTP2_NV_FLAG_NONE};
}

// Kept alive by the shared pointers in its coroutines and completion handlers; the registry is
// handed only a weak one. It must be held by a shared_ptr before start is called.
class Http2Session final : public DrainableConnection,
                           public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(tcp::socket socket, std::string received,
                 std::shared_ptr<const SessionEnvironment> environment)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          received_(std::move(received)),
          environment_(std::move(environment)),
          idle_since_(Clock::now()) {}

    // Registers here and not in the constructor, because weak_from_this is empty until make_shared
    // has finished.
    void start() {
        registration_ = Registration(environment_->registry, weak_from_this());
        if (!create_session()) {
            close();
            return;
        }
        // Both coroutines are members with a bare this; the captured self keeps the session alive
        // while they are suspended.
        auto self = shared_from_this();
        asio::co_spawn(socket_.get_executor(), [self] { return self->read_loop(); },
                       asio::detached);
        asio::co_spawn(socket_.get_executor(), [self] { return self->watch_deadlines(); },
                       asio::detached);
    }

    // Posts to the socket's executor, so that a call from another thread does not touch nghttp2
    // there. The GOAWAY lets streams already taken up finish; once they are done nghttp2 wants
    // neither to read nor to write, and pump_writes closes.
    void drain() override {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            if (self->closed_) return;
            nghttp2_submit_goaway(self->session_.get(), NGHTTP2_FLAG_NONE,
                                  nghttp2_session_get_last_proc_stream_id(self->session_.get()),
                                  NGHTTP2_NO_ERROR, nullptr, 0);
            self->pump_writes();
        });
    }

private:
    bool create_session() {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
        nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
        nghttp2_session* raw = nullptr;
        const int created = nghttp2_session_server_new(&raw, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        if (created != 0) return false;
        session_.reset(raw);
        const nghttp2_settings_entry settings[] = {
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, max_concurrent_streams}};
        // Only queued: the SETTINGS frame goes out with the first pump_writes, normally after the
        // first feed.
        return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings,
                                       std::size(settings)) == 0;
    }

    asio::awaitable<void> read_loop() {
        std::vector<std::uint8_t> buffer(read_chunk);
        // nghttp2 expects the client preface first, so received_ must hold what was read since the
        // connection began. It is fed before the socket is read, or the bytes would be out of
        // order.
        if (!received_.empty()) {
            const bool fed = feed(reinterpret_cast<const std::uint8_t*>(received_.data()),
                                  received_.size());
            std::string().swap(received_);
            if (!fed) co_return;
        }
        while (!closed_) {
            error_code ec;
            const auto n = co_await socket_.async_read_some(
                asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            if (closed_) break;
            if (ec) {
                close();
                break;
            }
            if (!feed(buffer.data(), n)) break;
        }
    }

    // Runs the callbacks for the whole input before writing, so the replies they submit share a
    // batch. A negative result is one nghttp2 cannot go on from, such as a wrong preface. Returns
    // false once the session is closed, and the caller must then stop.
    bool feed(const std::uint8_t* data, std::size_t size) {
        if (nghttp2_session_mem_recv(session_.get(), data, size) < 0) {
            close();
            return false;
        }
        pump_writes();
        return !closed_;
    }

    // One write in flight; close once the session wants neither to read nor to write.
    void pump_writes() {
        if (writing_ || closed_) return;
        write_buffer_.clear();
        while (write_buffer_.size() < write_batch) {
            const std::uint8_t* data = nullptr;
            // The returned bytes are valid only until the next call, hence the copy. on_frame_send
            // and on_stream_close run in here, so streams_ can shrink during this loop, and a
            // reset they queue is picked up by a later call.
            const auto n = nghttp2_session_mem_send(session_.get(), &data);
            if (n < 0) {
                close();
                return;
            }
            if (n == 0) break;
            write_buffer_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
        // Without a GOAWAY nghttp2 still wants to read, and the session just waits for input.
        // After one, this closes the connection once the last stream is done and its bytes are
        // written.
        if (write_buffer_.empty()) {
            if (!nghttp2_session_want_read(session_.get()) &&
                !nghttp2_session_want_write(session_.get())) {
                close();
            }
            return;
        }
        writing_ = true;
        asio::async_write(socket_, asio::buffer(write_buffer_),
                          [self = shared_from_this()](const error_code& ec, std::size_t) {
                              self->writing_ = false;
                              if (ec) {
                                  self->close();
                                  return;
                              }
                              self->pump_writes();
                          });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        close_connection(socket_);
        // Wakes watch_deadlines at once, so that it ends and lets go of the session without
        // waiting for its tick.
        timer_.cancel();
    }

    // Deadlines: an unanswered stream must complete its request in time; a connection without
    // open streams is closed after the idle limit.
    Clock::time_point next_deadline() const {
        if (streams_.empty()) return idle_since_ + environment_->limits.idle_timeout;
        // Stays at max when each open stream is answered: neither a running operation nor a slow
        // reply has a deadline here.
        auto next = Clock::time_point::max();
        for (const auto& [id, stream] : streams_) {
            if (stream.deadline) next = std::min(next, *stream.deadline);
        }
        return next;
    }

    // Deadlines are checked on a coarse tick rather than by re-arming a timer on every change:
    // timer changes are costly system calls on Windows.
    asio::awaitable<void> watch_deadlines() {
        const auto& limits = environment_->limits;
        const auto shortest = std::min({limits.head_timeout, limits.body_timeout, limits.idle_timeout});
        // A tenth of the shortest limit, kept within 5 to 500 ms: limits of 300, 300 and 600 ms
        // give a tick of 30 ms, while 60 s for all three gives 6 s, cut to 500 ms. A deadline is
        // noticed up to about one tick late.
        const auto tick = std::clamp<Clock::duration>(shortest / 10, std::chrono::milliseconds(5),
                                                      std::chrono::milliseconds(500));
        while (!closed_) {
            timer_.expires_after(tick);
            error_code ec;
            co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (closed_) break;
            if (Clock::now() >= next_deadline()) enforce_deadlines();
        }
    }

    void enforce_deadlines() {
        const auto now = Clock::now();
        if (streams_.empty()) {
            if (now >= idle_since_ + environment_->limits.idle_timeout) {
                // Queues a GOAWAY after which nghttp2 wants no more input; pump_writes sends it,
                // then finds nothing left to do and closes.
                nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
                pump_writes();
            }
            return;
        }
        for (auto& [id, stream] : streams_) {
            if (stream.deadline && now >= *stream.deadline) {
                stream.deadline.reset();
                // Only queued: on_stream_close erases the entry when pump_writes sends the reset,
                // after the loop. Erasing it here would break the iteration.
                nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
            }
        }
        pump_writes();
    }

    // Null for stream 0, which carries connection frames, and for a stream already closed. The
    // pointer stays valid when other streams are added, until on_stream_close erases this one.
    Stream* find(std::int32_t id) {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : &it->second;
    }

    // The head is complete: answer what needs no body at once, refuse an announced oversize
    // body, or wait for the body.
    void on_request_head(std::int32_t id, Stream& stream) {
        stream.wants_body = wants_body(stream.request, environment_->dispatch);
        stream.head_method = stream.request.method == "HEAD";
        // A request that needs no body is answered even if the client is still sending one. One
        // that wants a body but ended with its head is dispatched with an empty body.
        if (!stream.wants_body || stream.request_complete) {
            dispatch(id, stream);
        } else if (stream.content_length &&
                   *stream.content_length > environment_->limits.max_body_bytes) {
            answer_now(id, stream, body_too_large_reply());
        } else {
            // Replaces the head's deadline and is not extended as data arrives: the whole body has
            // to come within body_timeout.
            stream.deadline = Clock::now() + environment_->limits.body_timeout;
        }
    }

    void on_request_end(std::int32_t id, Stream& stream) {
        stream.request_complete = true;
        if (!stream.answered) dispatch(id, stream);
    }

    // Replies that need no operation are submitted inside this round of input, so that they
    // leave in one write with the others.
    void dispatch(std::int32_t id, Stream& stream) {
        auto plan = plan_request(stream.request, environment_->dispatch);
        auto* operation = std::get_if<Operation>(&plan);
        if (!operation) {
            answer_now(id, stream, std::move(std::get<Reply>(plan)));
            return;
        }
        // Set before the operation starts, so that on_request_end does not dispatch again and
        // on_data_chunk drops what still comes.
        stream.answered = true;
        stream.deadline.reset();
        // Only the id is captured: the client may reset the stream while the operation runs, and
        // the Stream is then gone. submit_reply looks it up again and drops the reply if it is
        // missing.
        asio::co_spawn(socket_.get_executor(),
                       run_operation(std::move(*operation), environment_->dispatch),
                       [self = shared_from_this(), id](std::exception_ptr failure, Reply reply) {
                           if (failure) {
                               self->reset_stream(id, NGHTTP2_INTERNAL_ERROR);
                               return;
                           }
                           self->submit_reply(id, std::move(reply));
                           self->schedule_pump();
                       });
    }

    // Replies finishing close together share one write.
    void schedule_pump() {
        // If three replies finish before the posted handler runs, the first posts it and the other
        // two return here; one pump_writes then serves all three. The flag is cleared before
        // pumping so that later replies post again.
        if (pump_scheduled_) return;
        pump_scheduled_ = true;
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            self->pump_scheduled_ = false;
            self->pump_writes();
        });
    }

    void answer_now(std::int32_t id, Stream& stream, Reply reply) {
        stream.answered = true;
        stream.deadline.reset();
        submit_reply(id, std::move(reply));
    }

    void reset_stream(std::int32_t id, std::uint32_t code) {
        if (closed_ || !find(id)) return;
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, code);
        pump_writes();
    }

    // Only submits: the caller writes (nghttp2 must not send from inside its own callbacks).
    void submit_reply(std::int32_t id, Reply reply) {
        if (closed_) return;
        Stream* stream = find(id);
        if (!stream) return;  // the client reset it meanwhile
        // Names in lower case as HTTP/2 requires; the values stay where they are.
        const std::string status = std::to_string(reply.status);
        // Taken before the body is moved away below. It is sent for HEAD too, giving the size of
        // the body that is left out.
        const std::string length = std::to_string(reply.body.size());
        static const std::string status_name = ":status";
        static const std::string length_name = "content-length";
        std::vector<nghttp2_nv> headers;
        headers.reserve(reply.headers.size() + 2);
        headers.push_back(header_pair(status_name, status));
        for (auto& header : reply.headers) {
            lower_in_place(header.name);
            headers.push_back(header_pair(header.name, header.value));
        }
        headers.push_back(header_pair(length_name, length));
        const bool with_body = !reply.body.empty() && !stream->head_method;
        stream->response_body = std::move(reply.body);
        nghttp2_data_provider provider{};
        // nghttp2 keeps this pointer until the body is sent. An unordered_map does not move its
        // elements when it grows, and the entry goes only in on_stream_close, after which nghttp2
        // reads no more.
        provider.source.ptr = stream;
        provider.read_callback = &read_response_body;
        nghttp2_submit_response(session_.get(), id, headers.data(), headers.size(),
                                with_body ? &provider : nullptr);
    }

    static Http2Session& self_of(void* user_data) { return *static_cast<Http2Session*>(user_data); }

    // Called from within nghttp2_session_mem_send when DATA can be sent. A body of 40000 bytes
    // with room for 16384 at a time gives 16384, 16384 and 7232; the last call sets the EOF flag,
    // which ends the stream.
    static ssize_t read_response_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                      std::size_t length, std::uint32_t* flags,
                                      nghttp2_data_source* source, void*) {
        auto& stream = *static_cast<Stream*>(source->ptr);
        const std::size_t left = stream.response_body.size() - stream.response_sent;
        const std::size_t n = std::min(left, length);
        std::memcpy(buffer, stream.response_body.data() + stream.response_sent, n);
        stream.response_sent += n;
        if (stream.response_sent == stream.response_body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    // Creates the entry for a new request; trailers fail the test. The deadline starts at the
    // head's first frame, so a head whose CONTINUATION frames never come is still reset: with
    // head_timeout at 300 ms and a tick of 30 ms, after about 330 ms.
    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
            return 0;
        }
        auto& self = self_of(user_data);
        auto& stream = self.streams_[frame->hd.stream_id];
        stream.deadline = Clock::now() + self.environment_->limits.head_timeout;
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* user_data) {
        // Fields of trailers are dropped, so they cannot alter a request that may already be
        // dispatched.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) {
            return 0;
        }
        Stream* stream = self_of(user_data).find(frame->hd.stream_id);
        if (!stream) return 0;
        const std::string_view key(reinterpret_cast<const char*>(name), name_length);
        const std::string_view text(reinterpret_cast<const char*>(value), value_length);
        auto& request = stream->request;
        if (key == ":method") {
            request.method = text;
        } else if (key == ":path") {
            request.target = text;
        } else if (key == ":authority") {
            request.authority = std::string(text);
        } else if (key == "host") {
            if (!request.authority) request.authority = std::string(text);
        } else if (key == "content-type") {
            if (!request.content_type) request.content_type = std::string(text);
        } else if (key == "origin") {
            request.has_origin = true;
        } else if (key == "content-length") {
            std::uint64_t length = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
            // The whole value must be digits that fit 64 bits. 12x stops before the end and a
            // larger number gives an error; both leave the length unset, and the limit is then
            // applied only as data arrives.
            if (error == std::errc() && end == text.data() + text.size()) {
                stream->content_length = length;
            }
        }
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        auto& self = self_of(user_data);
        Stream* stream = self.find(frame->hd.stream_id);
        if (!stream) return 0;
        const bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        // nghttp2 reports HEADERS once the whole head is in, CONTINUATION included.
        // request_complete is set first because on_request_head reads it to tell a missing body
        // from one still to come.
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            stream->request_complete = ends_stream;
            self.on_request_head(frame->hd.stream_id, *stream);
            return 0;
        }
        if (ends_stream && (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
            self.on_request_end(frame->hd.stream_id, *stream);
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                             const std::uint8_t* data, std::size_t length, void* user_data) {
        auto& self = self_of(user_data);
        Stream* stream = self.find(stream_id);
        if (!stream || stream->answered || !stream->wants_body) return 0;
        auto& body = stream->request.body;
        // Checked before appending, so the buffer never exceeds the limit: with 256 allowed and
        // 200 held, 56 more bytes fit and 57 are refused.
        if (body.size() + length > self.environment_->limits.max_body_bytes) {
            std::string().swap(body);
            self.answer_now(stream_id, *stream, body_too_large_reply());
            return 0;
        }
        body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
        if ((frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS) ||
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
            return 0;
        }
        // The reply is complete while the client still sends: ask it to stop, without error.
        Stream* stream = self_of(user_data).find(frame->hd.stream_id);
        // When the client has ended its side too, nghttp2 closes the stream by itself and no reset
        // is needed.
        if (stream && !stream->request_complete) {
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, frame->hd.stream_id,
                                      NGHTTP2_NO_ERROR);
        }
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                               void* user_data) {
        auto& self = self_of(user_data);
        // Destroys the request and any unsent rest of the reply. An operation still running is not
        // stopped; its result is dropped later.
        self.streams_.erase(stream_id);
        if (self.streams_.empty()) self.idle_since_ = Clock::now();
        return 0;
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::string received_;
    std::shared_ptr<const SessionEnvironment> environment_;
    SessionPtr session_;
    std::unordered_map<std::int32_t, Stream> streams_;
    // Must stay unchanged while writing_ is true, as async_write refers to it without a copy.
    std::string write_buffer_;
    Clock::time_point idle_since_;
    bool writing_ = false;
    bool pump_scheduled_ = false;
    bool closed_ = false;
    Registration registration_;
};

}  // namespace

// The pointer made here is dropped on return; from then on the session's coroutines and handlers
// own it.
void start_http2_session(tcp::socket socket, std::string received,
                         std::shared_ptr<const SessionEnvironment> environment) {
    std::make_shared<Http2Session>(std::move(socket), std::move(received), std::move(environment))
        ->start();
}

}  // namespace helper::hub
