/*
 * Drives an nghttp2 client session whose input and output are plain memory. The constructor queues
 * the SETTINGS, submit() and reset() queue more frames, and output() turns what is queued into
 * bytes. input() parses the server's bytes, and the static callbacks record the results in
 * `responses` and `goaway_last_stream`. nghttp2 reaches the object through the `this` given to it
 * at construction, so the object must stay at its address.
 */
#pragma once

// The client side of an HTTP/2 connection for tests, without a transport: requests go in, bytes
// come out to be carried to the server, and the server's bytes come back in as responses.

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace helper::hub::testing {

// What is known of one stream so far. `status` is 0 until a `:status` header has come, and
// `error_code` means something only once `closed` is set.
struct H2Response {
    unsigned status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    bool closed = false;
    std::uint32_t error_code = 0;
};

class H2ClientSession {
public:
    // `settings` are the client's own (an initial window of 0, say).
    explicit H2ClientSession(std::string authority, std::vector<nghttp2_settings_entry> settings = {})
        : authority_(std::move(authority)) {
        nghttp2_session_callbacks* callbacks = nullptr;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
        nghttp2_session* raw = nullptr;
        nghttp2_session_client_new(&raw, callbacks, this);
        // The session has its own copy of the callbacks, so this object can go at once.
        nghttp2_session_callbacks_del(callbacks);
        session_.reset(raw);
        // Queued before any request can be, so it directly follows the preface as HTTP/2 demands.
        // With no settings it is an empty frame, which is still required.
        nghttp2_submit_settings(session_.get(), NGHTTP2_FLAG_NONE, settings.data(),
                                settings.size());
    }

    // The client gives up on a stream.
    void reset(std::int32_t stream) {
        // Only queued: the server learns of it once output() has been carried over.
        nghttp2_submit_rst_stream(session_.get(), NGHTTP2_FLAG_NONE, stream, NGHTTP2_CANCEL);
    }

    // A setting as the server announced it.
    std::uint32_t server_setting(nghttp2_settings_id id) const {
        // Until the server's SETTINGS have come in, this gives the protocol's initial values.
        return nghttp2_session_get_remote_settings(session_.get(), id);
    }

    // A request on a new stream; `:authority` is added unless the headers name one (nghttp2
    // refuses a request without :authority or host).
    std::int32_t submit(const std::string& method, const std::string& path,
                        std::vector<std::pair<std::string, std::string>> headers = {},
                        std::optional<std::string> body = std::nullopt) {
        const bool has_authority = std::any_of(
            headers.begin(), headers.end(), [](const auto& h) { return h.first == ":authority"; });
        // HTTP/2 wants the pseudo-headers before all others, so these go to the front. An
        // `:authority` passed by the caller must therefore be first among its headers.
        headers.insert(headers.begin(),
                       {{":method", method}, {":scheme", "http"}, {":path", path}});
        // Index 3 is right behind the three just inserted: `:method`, `:scheme`, `:path`,
        // `:authority`.
        if (!has_authority) headers.insert(headers.begin() + 3, {":authority", authority_});
        // The entries point into the strings of `headers`. With NGHTTP2_NV_FLAG_NONE nghttp2
        // copies names and values on submission, so the strings need not outlive this call.
        std::vector<nghttp2_nv> nva;
        for (auto& [name, value] : headers) {
            nva.push_back({reinterpret_cast<std::uint8_t*>(name.data()),
                           reinterpret_cast<std::uint8_t*>(value.data()), name.size(), value.size(),
                           NGHTTP2_NV_FLAG_NONE});
        }
        // The body, unlike the headers, is not copied: read_body() fetches it during later
        // output() calls. It therefore sits on the heap, at an address that stays the same when
        // `bodies_` grows.
        auto pending = std::make_unique<PendingBody>(PendingBody{body.value_or(""), 0});
        nghttp2_data_provider provider{};
        provider.source.ptr = pending.get();
        provider.read_callback = &read_body;
        // Without a body the request ends with its headers. An empty string is a body too: the
        // stream then ends with the data. A negative result is an nghttp2 error, not a stream.
        const auto id = nghttp2_submit_request(session_.get(), nullptr, nva.data(), nva.size(),
                                               body ? &provider : nullptr, nullptr);
        bodies_.push_back(std::move(pending));
        return id;
    }

    // Everything the client has to send now (the connection preface first).
    std::string output() {
        std::string out;
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto n = nghttp2_session_mem_send(session_.get(), &data);
            // 0 means nothing more can go now, a negative value an error; both return what was
            // gathered. A body that the server's window holds back comes out of a later call,
            // after input() has taken a window update.
            if (n <= 0) return out;
            // Copied at once, since `data` is valid only until the next call into the session.
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        }
    }

    // The server's bytes. False when they break the protocol.
    bool input(std::span<const std::uint8_t> bytes) {
        return nghttp2_session_mem_recv(session_.get(), bytes.data(), bytes.size()) >= 0;
    }
    bool input(const std::string& bytes) {
        return input({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }

    bool finished(std::int32_t stream) const {
        // find() and not operator[], so that asking about an unknown stream adds no response.
        auto it = responses.find(stream);
        return it != responses.end() && it->second.closed;
    }

    std::map<std::int32_t, H2Response> responses;
    std::optional<std::int32_t> goaway_last_stream;

private:
    struct PendingBody {
        std::string bytes;
        std::size_t sent = 0;
    };
    struct SessionDeleter {
        void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
    };

    static H2ClientSession& self(void* user_data) {
        return *static_cast<H2ClientSession*>(user_data);
    }

    // Called as often as the body needs. If 300 bytes are asked for 100 at a time, `sent` goes to
    // 100, 200 and 300, and the third call sets the EOF flag that ends the stream. An empty body
    // sets it on the first call.
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                             std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                             void*) {
        auto& body = *static_cast<PendingBody*>(source->ptr);
        const std::size_t n = std::min(length, body.bytes.size() - body.sent);
        std::memcpy(buffer, body.bytes.data() + body.sent, n);
        body.sent += n;
        if (body.sent == body.bytes.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t, void* user_data) {
        // Runs once per header field; the first one creates the stream's response. A repeated name
        // keeps its last value, and `:status` is stored among the headers as well.
        auto& response = self(user_data).responses[frame->hd.stream_id];
        std::string key(reinterpret_cast<const char*>(name), name_length);
        std::string text(reinterpret_cast<const char*>(value), value_length);
        if (key == ":status") response.status = static_cast<unsigned>(std::stoul(text));
        response.headers[key] = text;
        return 0;
    }
    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t stream,
                       const std::uint8_t* data, std::size_t length, void* user_data) {
        // A body may come in several chunks, so they are appended.
        self(user_data).responses[stream].body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }
    static int on_close(nghttp2_session*, std::int32_t stream, std::uint32_t error_code,
                        void* user_data) {
        // May create the response: a stream that the GOAWAY left out closes without a header, and
        // then has `closed` and an error code but status 0.
        auto& response = self(user_data).responses[stream];
        response.closed = true;
        response.error_code = error_code;
        return 0;
    }
    static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            // A later GOAWAY replaces the stream of an earlier one.
            self(user_data).goaway_last_stream = frame->goaway.last_stream_id;
        }
        return 0;
    }

    std::string authority_;
    std::unique_ptr<nghttp2_session, SessionDeleter> session_;
    std::vector<std::unique_ptr<PendingBody>> bodies_;
};

}  // namespace helper::hub::testing
