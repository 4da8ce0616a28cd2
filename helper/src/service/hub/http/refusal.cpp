#include "service/hub/http/refusal.h"

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace helper::hub {
namespace {

// RFC 9113, sections 4.1 and 6.
constexpr std::size_t frame_header_size = 9;
constexpr std::size_t max_frame_payload = 16 * 1024;  // before the client allows more
constexpr std::uint8_t frame_data = 0x0;
constexpr std::uint8_t frame_headers = 0x1;
constexpr std::uint8_t frame_rst_stream = 0x3;
constexpr std::uint8_t frame_settings = 0x4;
constexpr std::uint8_t frame_goaway = 0x7;
constexpr std::uint8_t flag_end_stream = 0x1;
constexpr std::uint8_t flag_ack = 0x1;
constexpr std::uint8_t flag_end_headers = 0x4;
constexpr std::uint16_t settings_max_concurrent_streams = 0x3;
constexpr std::uint16_t settings_initial_window_size = 0x4;
constexpr std::size_t settings_entry_size = 6;
constexpr std::uint32_t error_cancel = 0x8;

void append_big_endian(std::string& out, std::uint32_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
    std::string out;
    append_big_endian(out, static_cast<std::uint32_t>(payload.size()), 3);
    out += static_cast<char>(type);
    out += static_cast<char>(flags);
    append_big_endian(out, stream, 4);
    out += payload;
    return out;
}

// An HPACK string literal, not Huffman-coded: its length as an integer with a 7-bit prefix
// (RFC 7541, sections 5.1 and 5.2), then the bytes.
void append_string(std::string& out, std::string_view text) {
    std::size_t length = text.size();
    if (length < 0x7f) {
        out += static_cast<char>(length);
    } else {
        out += static_cast<char>(0x7f);
        for (length -= 0x7f; length >= 0x80; length >>= 7) {
            out += static_cast<char>((length & 0x7f) | 0x80);
        }
        out += static_cast<char>(length);
    }
    out += text;
}

// Every field a literal that is not indexed (RFC 7541, section 6.2.2): the client's dynamic table
// is never touched, whatever size it allows.
void append_field(std::string& out, std::string_view name, std::string_view value) {
    out += '\0';
    append_string(out, name);
    append_string(out, value);
}

}  // namespace

Reply refusal_reply(Refusal refusal) {
    if (refusal == Refusal::caller_refused) {
        return error_response("forbidden", "caller is not allowed", 403);
    }
    // Whatever was asked: every reply of the ping endpoint names the protocol.
    return with_protocol_header(busy_reply());
}

std::string http1_refusal(const Reply& reply) {
    const auto status = static_cast<boost::beast::http::status>(reply.status);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " ";
    out += boost::beast::http::obsolete_reason(status);
    out += "\r\n";
    for (const auto& header : reply.headers) out += header.name + ": " + header.value + "\r\n";
    const std::string_view body = reply.body_text();
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

Http2Refusal::Http2Refusal(Reply reply, std::uint32_t max_streams, std::size_t max_bytes)
    : body_(reply.body_text()), max_streams_(max_streams), max_bytes_(max_bytes) {
    // A dynamic table size update to 0 first (RFC 7541, section 6.3): a client that made its
    // table smaller than the default expects one at the start of the first block after its
    // SETTINGS are acknowledged, and 0 fits whatever it allows.
    reply_block_ += '\x20';
    append_field(reply_block_, ":status", std::to_string(reply.status));
    for (const auto& header : reply.headers) {
        append_field(reply_block_, ascii_lower(header.name), header.value);
    }
    append_field(reply_block_, "content-length", std::to_string(body_.size()));
}

std::string Http2Refusal::preface() const {
    std::string entry;
    append_big_endian(entry, settings_max_concurrent_streams, 2);
    append_big_endian(entry, max_streams_, 4);
    return frame(frame_settings, 0, 0, entry);
}

Http2Refusal::Progress Http2Refusal::take(std::string_view bytes) {
    taken_ += bytes.size();
    while (!bytes.empty()) {
        if (payload_left_ > 0) {
            const auto n = std::min(payload_left_, bytes.size());
            if (in_settings_) settings_.append(bytes.substr(0, n));
            payload_left_ -= n;
            bytes.remove_prefix(n);
            if (payload_left_ == 0 && in_settings_ && !take_settings()) return Progress::broken;
            continue;
        }
        const auto n = std::min(frame_header_size - header_.size(), bytes.size());
        header_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        if (header_.size() < frame_header_size) break;
        const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(header_[i]); };
        payload_left_ = std::size_t{byte(0)} << 16 | std::size_t{byte(1)} << 8 | byte(2);
        const std::uint8_t type = byte(3);
        const std::uint8_t flags = byte(4);
        const std::uint32_t stream = (std::uint32_t{byte(5)} & 0x7f) << 24 |
                                     std::uint32_t{byte(6)} << 16 | std::uint32_t{byte(7)} << 8 |
                                     byte(8);
        header_.clear();
        in_settings_ = type == frame_settings && (flags & flag_ack) == 0;
        // The client's preface ends with its SETTINGS.
        if (!settings_seen_ && !in_settings_) return Progress::broken;
        settings_seen_ = true;
        // A HEADERS frame on a stream already seen is its trailers; a client opens odd streams.
        if (type != frame_headers || (!streams_.empty() && stream <= streams_.back())) continue;
        if (stream % 2 == 0) return Progress::broken;
        if (streams_.size() < max_streams_) streams_.push_back(stream);
    }
    if (!streams_.empty()) return Progress::answer;
    return taken_ > max_bytes_ ? Progress::broken : Progress::more;
}

// Only the window of new streams matters: a body that does not fit it may not be sent.
bool Http2Refusal::take_settings() {
    const std::string entries = std::exchange(settings_, {});
    if (entries.size() % settings_entry_size != 0) return false;
    for (std::size_t at = 0; at < entries.size(); at += settings_entry_size) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(entries[at + i]); };
        const std::uint16_t id = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
        const std::uint32_t value = std::uint32_t{byte(2)} << 24 | std::uint32_t{byte(3)} << 16 |
                                    std::uint32_t{byte(4)} << 8 | byte(5);
        if (id == settings_initial_window_size) stream_window_ = value;
    }
    return true;
}

std::string Http2Refusal::answer() const {
    std::string out = frame(frame_settings, flag_ack, 0, {});
    // A client that keeps its window shut gets the reply's head, and the stream is cancelled:
    // the body could never go.
    const bool body_fits = body_.size() <= stream_window_;
    for (const auto stream : streams_) {
        out += frame(frame_headers, flag_end_headers | (body_.empty() ? flag_end_stream : 0),
                     stream, reply_block_);
        if (!body_fits) {
            std::string cancel;
            append_big_endian(cancel, error_cancel, 4);
            out += frame(frame_rst_stream, 0, stream, cancel);
            continue;
        }
        for (std::size_t at = 0; at < body_.size(); at += max_frame_payload) {
            const auto piece = std::string_view(body_).substr(at, max_frame_payload);
            const bool last = at + piece.size() == body_.size();
            out += frame(frame_data, last ? flag_end_stream : 0, stream, piece);
        }
    }
    std::string last_taken;
    append_big_endian(last_taken, streams_.empty() ? 0 : streams_.back(), 4);
    append_big_endian(last_taken, 0, 4);  // NO_ERROR
    return out + frame(frame_goaway, 0, 0, last_taken);
}

}  // namespace helper::hub
