/*
 * Turns received bytes into planned requests, and replies into bytes to send, around an nghttp2
 * server session driven purely in memory. receive feeds the session, whose callbacks fill the
 * Stream entries and list changed ids in touched_; advance then answers a stream or queues its
 * operation. The caller runs what take_operations gives it and comes back through complete or
 * abort. Frames submitted along the way leave only through take_output, so it has to follow
 * receive, complete, abort, shut_down and expire. Deadlines count from now_, which receive,
 * take_output and expire set.
 */
#include "service/hub/http/http2_protocol.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/text.h"

namespace helper::hub {
namespace {

// nghttp2 copies the pair (no NO_COPY flag) and never writes through the pointers.
nghttp2_nv header_pair(std::string_view name, std::string_view value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
            value.size(), NGHTTP2_NV_FLAG_NONE};
}

// Trailers are HEADERS frames of another category and fail this test, so they can neither
// overwrite request fields nor restart the head deadline.
bool is_request_headers(const nghttp2_frame* frame) {
    return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
}

// The view copies nothing: it borrows nghttp2's buffer and must not be kept beyond the callback.
std::string_view text_of(const std::uint8_t* data, std::size_t length) {
    return {reinterpret_cast<const char*>(data), length};
}

}  // namespace

void Http2Protocol::SessionDeleter::operator()(nghttp2_session* session) const {
    nghttp2_session_del(session);
}

// nghttp2's callbacks: each records what arrived in the stream table and nothing more. They
// allocate, and an exception must not unwind through nghttp2's C frames: each one that fails ends
// the session instead (`guarded`).
struct Http2Protocol::Callbacks {
    static Http2Protocol& self(void* user_data) { return *static_cast<Http2Protocol*>(user_data); }

    // The callback is a template argument, so each instantiation is a plain function that nghttp2
    // can call. Return values pass through unchanged, which on_header relies on to reset a single
    // stream. An exception becomes the fatal code, which makes nghttp2's receive or send call
    // return a negative value, and so receive or take_output return false.
    template <auto callback, class... Args>
    static int guarded(Args... args) noexcept {
        try {
            return callback(args...);
        } catch (...) {
            return NGHTTP2_ERR_CALLBACK_FAILURE;
        }
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (!is_request_headers(frame)) return 0;
        auto& protocol = self(user_data);
        // The one place where a stream enters the table; the other callbacks use find and pass
        // over ids it does not hold.
        auto& stream = protocol.streams_[frame->hd.stream_id];
        // The deadline runs from the start of the head, so sending CONTINUATION frames slowly does
        // not stretch it.
        stream.deadline = protocol.now_ + protocol.limits_.head_timeout;
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* user_data) {
        if (!is_request_headers(frame)) return 0;
        auto& protocol = self(user_data);
        Stream* stream = protocol.find(frame->hd.stream_id);
        if (!stream) return 0;
        // The headers a stream may hold are bounded like an HTTP/1 head; past it, the stream is
        // reset (nghttp2 answers this return value with RST_STREAM).
        stream->head_bytes += name_length + value_length;
        // The sum covers decoded names and values, whether the field is used or not: an x-filler
        // header of 9000 bytes counts 9008. A head of exactly the limit is accepted.
        if (stream->head_bytes > protocol.limits_.max_head_bytes) {
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        const auto key = text_of(name, name_length);
        const auto text = text_of(value, value_length);
        auto& request = stream->request;
        if (key == ":method") {
            request.method = text;
        } else if (key == ":path") {
            request.target = text;
        } else if (key == ":authority") {
            request.authority = std::string(text);
        } else if (key == "host") {
            // Only a fallback: pseudo-headers come before regular ones and :authority assigns
            // unconditionally, so it wins when both are sent.
            if (!request.authority) request.authority = std::string(text);
        } else if (key == "content-type") {
            if (!request.content_type) request.content_type = std::string(text);
        } else if (key == "origin") {
            // The value is not looked at; the presence of the header is what counts.
            request.has_origin = true;
        } else if (key == "content-length") {
            std::uint64_t length = 0;
            const auto [end, error] =
                std::from_chars(text.data(), text.data() + text.size(), length);
            // The whole text must be a number that fits 64 bits. "300" gives 300, while "300x"
            // stops early and a longer number than fits reports an error; both leave
            // content_length unset.
            if (error == std::errc() && end == text.data() + text.size()) {
                stream->content_length = length;
            }
        }
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        auto& protocol = self(user_data);
        Stream* stream = protocol.find(frame->hd.stream_id);
        // Frames for the connection itself, such as SETTINGS, carry stream id 0, which is not in
        // the table.
        if (!stream) return 0;
        const bool ends_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        if (is_request_headers(frame)) {
            // The body decision is made here, so that the DATA frames that follow in the same
            // input are kept or dropped by it.
            stream->head_complete = true;
            stream->request_complete = ends_stream;
            stream->head_method = stream->request.method == "HEAD";
            stream->body_plan = plan_body(stream->request, stream->content_length,
                                          protocol.listener_port_, protocol.limits_.max_body_bytes);
            protocol.touched_.push_back(frame->hd.stream_id);
        } else if (ends_stream &&
                   (frame->hd.type == NGHTTP2_DATA || frame->hd.type == NGHTTP2_HEADERS)) {
            // The end may come with the last DATA frame or with trailers. DATA that does not end
            // the stream leaves touched_ alone here, so a trickle of it does not extend the body
            // deadline set in advance.
            stream->request_complete = true;
            protocol.touched_.push_back(frame->hd.stream_id);
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id,
                             const std::uint8_t* data, std::size_t length, void* user_data) {
        auto& protocol = self(user_data);
        Stream* stream = protocol.find(stream_id);
        // DATA that nothing will read is dropped. The return value stays 0 because an error here
        // would end the whole session, not just the stream.
        if (!stream || stream->answered || stream->body_over_limit ||
            stream->body_plan != BodyPlan::read) {
            return 0;
        }
        auto& body = stream->request.body;
        // With a limit of 256 and 200 bytes held, a chunk of 56 still fits and one of 57 does not.
        // The test comes before the append, so the body never grows past the limit.
        if (body.size() + length > protocol.limits_.max_body_bytes) {
            // The swap gives the memory back, which clear would not. Listing the stream in
            // touched_ lets advance refuse it now, without waiting for the rest of the body.
            std::string().swap(body);
            stream->body_over_limit = true;
            protocol.touched_.push_back(stream_id);
            return 0;
        }
        body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if ((frame->hd.type != NGHTTP2_DATA && frame->hd.type != NGHTTP2_HEADERS) ||
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
            return 0;
        }
        // The reply is complete while the client still sends: it is asked to stop, without
        // error, once nghttp2 has returned.
        auto& protocol = self(user_data);
        const Stream* stream = protocol.find(frame->hd.stream_id);
        // When the client has ended its side too, nghttp2 closes the stream by itself and no reset
        // is needed.
        if (stream && !stream->request_complete) {
            protocol.deferred_resets_.push_back(frame->hd.stream_id);
        }
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t,
                               void* user_data) {
        auto& protocol = self(user_data);
        // Must come before the erase, which destroys the entry. complete and abort clear
        // operation_pending, so a stream that closes after either is not reported as withdrawn.
        if (const Stream* stream = protocol.find(stream_id); stream && stream->operation_pending) {
            protocol.withdrawn_.push_back(stream_id);
        }
        protocol.streams_.erase(stream_id);
        if (protocol.streams_.empty()) protocol.idle_since_ = protocol.now_;
        return 0;
    }

    // Copies nothing but the reply's bytes; it cannot throw.
    static ssize_t read_response_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                                      std::size_t length, std::uint32_t* flags,
                                      nghttp2_data_source* source, void* user_data) {
        // Points at the entry in streams_. An unordered_map keeps its elements in place when it
        // rehashes, so the pointer holds until on_stream_close erases the entry.
        auto& stream = *static_cast<Stream*>(source->ptr);
        const std::string_view body = stream.response.body_text();
        // A body of 10 bytes with room for 4 at a time goes out as 4, 4 and 2; the third call
        // reaches the end and sets EOF, on which nghttp2 ends the stream.
        const std::size_t n = std::min(body.size() - stream.response_sent, length);
        std::memcpy(buffer, body.data() + stream.response_sent, n);
        stream.response_sent += n;
        if (stream.response_sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        // The reply moves: its client keeps reading.
        const auto& protocol = self(user_data);
        stream.deadline = protocol.now_ + protocol.limits_.send_timeout;
        return static_cast<ssize_t>(n);
    }
};

Http2Protocol::Http2Protocol(std::uint16_t listener_port, ServerLimits limits,
                             Clock::time_point now)
    : listener_port_(listener_port),
      limits_(limits),
      now_(now),
      idle_since_(now) {}

Http2Protocol::~Http2Protocol() = default;

std::unique_ptr<Http2Protocol> Http2Protocol::create(std::uint16_t listener_port,
                                                     ServerLimits limits, Clock::time_point now) {
    // The constructor is private, which rules out make_unique. open_session hands this object's
    // address to nghttp2 as user data, so the object must stay where it is.
    std::unique_ptr<Http2Protocol> protocol(new Http2Protocol(listener_port, limits, now));
    if (!protocol->open_session()) return nullptr;
    return protocol;
}

bool Http2Protocol::open_session() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    using C = Callbacks;
    nghttp2_session_callbacks_set_on_begin_headers_callback(
        callbacks, &C::guarded<&C::on_begin_headers, nghttp2_session*, const nghttp2_frame*, void*>);
    nghttp2_session_callbacks_set_on_header_callback(
        callbacks,
        &C::guarded<&C::on_header, nghttp2_session*, const nghttp2_frame*, const std::uint8_t*,
                    std::size_t, const std::uint8_t*, std::size_t, std::uint8_t, void*>);
    nghttp2_session_callbacks_set_on_frame_recv_callback(
        callbacks, &C::guarded<&C::on_frame_recv, nghttp2_session*, const nghttp2_frame*, void*>);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(
        callbacks, &C::guarded<&C::on_data_chunk, nghttp2_session*, std::uint8_t, std::int32_t,
                               const std::uint8_t*, std::size_t, void*>);
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks,
        &C::guarded<&C::on_stream_close, nghttp2_session*, std::int32_t, std::uint32_t, void*>);
    nghttp2_session_callbacks_set_on_frame_send_callback(
        callbacks, &C::guarded<&C::on_frame_send, nghttp2_session*, const nghttp2_frame*, void*>);
    nghttp2_session* raw = nullptr;
    const int created = nghttp2_session_server_new(&raw, callbacks, this);
    // The session keeps its own copy of the callback table, so the table is freed whether or not
    // the session was made.
    nghttp2_session_callbacks_del(callbacks);
    if (created != 0) return false;
    session_.reset(raw);
    // SETTINGS has to be the first frame a server sends. It is queued here, before any reply can
    // be, and leaves with the first take_output.
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, limits_.max_concurrent_streams}};
    return nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings,
                                   std::size(settings)) == 0;
}

bool Http2Protocol::receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // Set first, because the callbacks run inside the next call and start their deadlines from it.
    now_ = now;
    if (nghttp2_session_mem_recv(session_.get(), bytes.data(), bytes.size()) < 0) return false;
    // A stream may appear more than once; advancing an answered stream does nothing. Advancing
    // only submits to nghttp2, which runs no callback until the next input or output, so the list
    // does not grow meanwhile and keeps its capacity for the next input.
    for (const auto id : touched_) advance(id);
    touched_.clear();
    return true;
}

std::vector<Http2Protocol::PendingOperation> Http2Protocol::take_operations() {
    return std::exchange(pending_, {});
}

bool Http2Protocol::take_output(std::string& out, std::size_t limit, Clock::time_point now) {
    now_ = now;
    for (;;) {
        submit_deferred_resets();
        // Checked before each piece, so the last one may pass the limit: with a limit of 100 and
        // 90 bytes in out, a piece of 50 still makes it 140. Bytes the caller left in out count
        // too.
        if (out.size() >= limit) return true;
        const std::uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session_.get(), &data);
        if (n < 0) return false;
        if (n == 0) {
            // Sending the end of a reply can queue a reset through on_frame_send, so nothing to
            // send is final only while that queue is empty.
            if (deferred_resets_.empty()) return true;
            continue;
        }
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
}

std::vector<std::int32_t> Http2Protocol::take_withdrawn() { return std::exchange(withdrawn_, {}); }

void Http2Protocol::complete(std::int32_t stream_id, Reply reply) {
    if (Stream* stream = find(stream_id)) {
        // Cleared before the reply is submitted, so that the close which follows does not list the
        // stream as withdrawn.
        stream->operation_pending = false;
        submit_reply(stream_id, *stream, std::move(reply));
    }
}

void Http2Protocol::abort(std::int32_t stream_id) {
    Stream* stream = find(stream_id);
    if (!stream) return;
    stream->operation_pending = false;
    // This only queues the reset; the entry stays in streams_ until nghttp2 reports the stream
    // closed.
    nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_INTERNAL_ERROR);
}

void Http2Protocol::shut_down() {
    // Later calls return here, so this method submits no second GOAWAY.
    if (std::exchange(going_away_, true)) return;
    nghttp2_submit_goaway(session_.get(), NGHTTP2_FLAG_NONE,
                          nghttp2_session_get_last_proc_stream_id(session_.get()), NGHTTP2_NO_ERROR,
                          nullptr, 0);
}

bool Http2Protocol::replying() const {
    // The connection's window is shared by its streams: once it is used up, no stream can send
    // DATA, whatever its own window allows.
    if (nghttp2_session_get_remote_window_size(session_.get()) <= 0) return false;
    for (const auto& [id, stream] : streams_) {
        // dispatch sets answered before there is a reply, so operation_pending is needed to leave
        // out the streams still waiting for one.
        if (!stream.answered || stream.operation_pending) continue;
        if (stream.response_sent >= stream.response.body_text().size()) continue;
        if (nghttp2_session_get_stream_remote_window_size(session_.get(), id) > 0) return true;
    }
    return false;
}

bool Http2Protocol::finished() const {
    return nghttp2_session_want_read(session_.get()) == 0 &&
           nghttp2_session_want_write(session_.get()) == 0;
}

Http2Protocol::Clock::time_point Http2Protocol::next_deadline() const {
    if (ended_idle_) return Clock::time_point::max();
    if (streams_.empty()) return idle_since_ + limits_.idle_timeout;
    // Stays at max when the open streams all wait for their operations, since dispatch clears
    // their deadlines.
    auto next = Clock::time_point::max();
    for (const auto& [id, stream] : streams_) {
        if (stream.deadline) next = std::min(next, *stream.deadline);
    }
    return next;
}

void Http2Protocol::expire(Clock::time_point now) {
    now_ = now;
    if (streams_.empty()) {
        if (now >= idle_since_ + limits_.idle_timeout) {
            // Queues a GOAWAY; once it is sent, the session wants neither to read nor to write and
            // finished turns true.
            nghttp2_session_terminate_session(session_.get(), NGHTTP2_NO_ERROR);
            ended_idle_ = true;
        }
        return;
    }
    for (auto& [id, stream] : streams_) {
        if (stream.deadline && now >= *stream.deadline) {
            // Cleared so that next_deadline does not name a past time while the reset waits to be
            // sent. Submitting runs no callback, so the table does not change under this loop.
            stream.deadline.reset();
            nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        }
    }
}

Http2Protocol::Stream* Http2Protocol::find(std::int32_t stream_id) {
    auto it = streams_.find(stream_id);
    return it == streams_.end() ? nullptr : &it->second;
}

// Moves a stream on after new input: answers what needs no body at once, refuses an oversize
// body, waits for the rest of a body, or hands the request to its operation.
void Http2Protocol::advance(std::int32_t stream_id) {
    Stream* stream = find(stream_id);
    // A small POST that arrives in one input is listed twice, for its head and for its end.
    // request_complete is already set on the first pass, which dispatches it; the second pass
    // stops here.
    if (!stream || stream->answered || !stream->head_complete) return;
    switch (stream->body_plan) {
        case BodyPlan::none:
            // Does not wait for the client to end its side; if it is still sending when the reply
            // is out, on_frame_send queues a reset.
            dispatch(stream_id, *stream);
            return;
        case BodyPlan::too_large:
            submit_reply(stream_id, *stream, body_too_large_reply());
            return;
        case BodyPlan::read:
            if (stream->body_over_limit) {
                submit_reply(stream_id, *stream, body_too_large_reply());
            } else if (stream->request_complete) {
                dispatch(stream_id, *stream);
            } else {
                stream->deadline = now_ + limits_.body_timeout;  // the head is in, the body begins
            }
            return;
    }
}

void Http2Protocol::dispatch(std::int32_t stream_id, Stream& stream) {
    auto plan = plan_request(stream.request, listener_port_);
    if (auto* reply = std::get_if<Reply>(&plan)) {
        submit_reply(stream_id, stream, std::move(*reply));
        return;
    }
    // Set before any reply exists: it keeps advance from dispatching the request twice and
    // on_data_chunk from storing more body.
    stream.answered = true;
    stream.operation_pending = true;
    stream.deadline.reset();  // the operation's time is the blocking work's to bound
    pending_.push_back({stream_id, std::get<Operation>(std::move(plan))});
}

void Http2Protocol::submit_reply(std::int32_t stream_id, Stream& stream, Reply reply) {
    stream.answered = true;
    // From here the reply must move; a client that never opens its window cannot keep the
    // stream, and the connection's drain, for longer.
    stream.deadline = now_ + limits_.send_timeout;
    // Names in lower case as HTTP/2 requires; the values stay as they are.
    const std::string status = std::to_string(reply.status);
    const std::string length = std::to_string(reply.body_text().size());
    // No static strings: a worker may still reply while the process exits and destroys them.
    constexpr std::string_view status_name = ":status";
    constexpr std::string_view length_name = "content-length";
    auto& headers = header_scratch_;
    headers.clear();
    headers.push_back(header_pair(status_name, status));
    for (auto& header : reply.headers) {
        // Lowered in place, and before the pair is made, because the pair points into this string
        // until nghttp2 copies it in the submit call.
        header.name = ascii_lower(header.name);
        headers.push_back(header_pair(header.name, header.value));
    }
    headers.push_back(header_pair(length_name, length));
    // A HEAD reply still states the length of the body it leaves out. Without a provider, nghttp2
    // ends the stream on the HEADERS frame.
    const bool with_body = !reply.body_text().empty() && !stream.head_method;
    // nghttp2 reads the body later, from take_output, so the reply has to live in the stream entry
    // and not in this call.
    stream.response = std::move(reply);
    stream.response_sent = 0;
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = &Callbacks::read_response_body;
    nghttp2_submit_response(session_.get(), stream_id, headers.data(), headers.size(),
                            with_body ? &provider : nullptr);
}

void Http2Protocol::submit_deferred_resets() {
    // Taking the whole list leaves it empty, which the loop in take_output needs in order to end.
    for (const auto id : std::exchange(deferred_resets_, {})) {
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
    }
}

}  // namespace helper::hub
