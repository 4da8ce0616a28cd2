#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/hub/api/reply.h"

namespace helper::hub {

// Why a connection is not served. It gets one answer, whatever it asks, and is closed.
enum class Refusal {
    caller_refused,  // the check at accept refused its process: 403
    turned_away,     // every admitted place was held by a request in progress: 503, Retry-After
};

Reply refusal_reply(Refusal refusal);

// The whole HTTP/1 answer: the reply and `Connection: close`. It can go as soon as the first
// bytes show HTTP/1: nothing of the request decides it.
std::string http1_refusal(const Reply& reply);

// The HTTP/2 answer, without the connection; it decodes nothing, it only finds the frames. Before
// its client library can read an answer on a stream, the client must have seen the server's
// SETTINGS (the server's connection preface, its first frame) and must itself have opened that
// stream (HEADERS on a stream it never opened is a connection error). So the server's SETTINGS
// goes as soon as the preface is seen (`preface`), and the rest once requests' HEADERS have come
// (`answer`): the ACK of the client's SETTINGS (its first frame), the reply on every stream
// opened so far, up to the streams a connection may have open at once, then GOAWAY naming the
// last of them, so that the client knows that no later stream was taken. Its SETTINGS are read
// for the window it gives new streams, which the reply's body must fit.
class Http2Refusal {
public:
    // `max_streams` as the hub announces it; `max_bytes` bounds what may come before a request.
    Http2Refusal(Reply reply, std::uint32_t max_streams, std::size_t max_bytes);

    std::string preface() const;

    enum class Progress {
        more,    // no request yet
        answer,  // requests have come: send `answer()`
        broken,  // not HTTP/2, or more bytes than a request needs: close unanswered
    };
    // Takes the bytes that follow the client's connection preface.
    Progress take(std::string_view bytes);

    std::string answer() const;

private:
    bool take_settings();

    std::string reply_block_;  // HEADERS' payload: the reply's header block
    std::string body_;
    std::uint32_t max_streams_;
    std::size_t max_bytes_;
    std::size_t taken_ = 0;
    std::string header_;            // the frame header that is still incomplete
    std::size_t payload_left_ = 0;  // of the current frame
    bool in_settings_ = false;      // the current frame is the client's SETTINGS
    std::string settings_;          // its payload so far
    bool settings_seen_ = false;
    std::uint32_t stream_window_ = 65535;  // what each new stream may receive before an update
    std::vector<std::uint32_t> streams_;
};

}  // namespace helper::hub
