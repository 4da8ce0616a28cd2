#pragma once

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/hub/api/request_plan.h"
#include "service/hub/http/server_limits.h"

namespace helper::hub {

// The HTTP/2 side of one connection, without the connection: it takes the bytes that arrived,
// hands back the bytes to send, and tells which requests need their operation, when the
// connection is finished and when its next deadline is due. It owns the nghttp2 session and the
// stream table. nghttp2's callbacks only record what arrived; requests are planned and answered
// after nghttp2 has returned, so nothing is submitted or sent from inside a callback.
class Http2Protocol {
public:
    using Clock = std::chrono::steady_clock;

    struct PendingOperation {
        std::int32_t stream_id = 0;
        Operation operation;
    };

    // Null when nghttp2 cannot make a session. `listener_port` is the one the accepted
    // authorities name.
    static std::unique_ptr<Http2Protocol> create(std::uint16_t listener_port, ServerLimits limits,
                                                 Clock::time_point now);
    ~Http2Protocol();
    Http2Protocol(const Http2Protocol&) = delete;
    Http2Protocol& operator=(const Http2Protocol&) = delete;

    // Takes received bytes, the client's connection preface first. False when the client broke
    // the protocol so badly that the connection must close at once.
    bool receive(std::span<const std::uint8_t> bytes, Clock::time_point now);

    // The requests that became complete since the last call and need their operation.
    std::vector<PendingOperation> take_operations();

    // Appends what is ready to send to `out`, about `limit` bytes at most. False on a session
    // failure: the connection must close.
    bool take_output(std::string& out, std::size_t limit, Clock::time_point now);

    // Streams handed to an operation that closed before its reply (the client reset them), since
    // the last call: their operations can be withdrawn if they have not begun.
    std::vector<std::int32_t> take_withdrawn();

    // The operation's reply; a stream that the client reset meanwhile is passed over.
    void complete(std::int32_t stream_id, Reply reply);
    // The operation ended without a reply: its stream is reset.
    void abort(std::int32_t stream_id);

    // No new streams from now on: GOAWAY with the last stream taken. Open streams finish.
    void shut_down();

    // The session wants neither to read nor to write: the connection can close.
    bool finished() const;
    // No stream is open: no request is in progress.
    bool idle() const { return streams_.empty(); }
    // A reply is on its way: it has bytes left to send, and the peer's window lets them go.
    bool replying() const;

    // When `expire` is next due: the earliest deadline of a stream (its request must arrive, its
    // reply must move) or, with no stream open, the idle limit; never, once an idle session has
    // been ended.
    Clock::time_point next_deadline() const;
    // Resets the streams whose request did not arrive in time, or whose reply made no progress
    // (a client that keeps its window shut); ends an idle session.
    void expire(Clock::time_point now);

private:
    struct Stream {
        HubRequest request;
        std::optional<std::uint64_t> content_length;
        BodyPlan body_plan = BodyPlan::none;
        bool head_complete = false;
        bool head_method = false;       // a reply to HEAD carries no body
        bool request_complete = false;  // the client has ended its side
        bool body_over_limit = false;
        bool answered = false;  // handed to its operation, or a reply submitted
        bool operation_pending = false;  // handed to its operation, no reply yet
        std::size_t head_bytes = 0;
        std::optional<Clock::time_point> deadline;
        Reply response;  // its body, while it is sent
        std::size_t response_sent = 0;
    };
    struct SessionDeleter {
        void operator()(nghttp2_session* session) const;
    };

    Http2Protocol(std::uint16_t listener_port, ServerLimits limits, Clock::time_point now);
    bool open_session();

    Stream* find(std::int32_t stream_id);
    void advance(std::int32_t stream_id);
    void dispatch(std::int32_t stream_id, Stream& stream);
    void submit_reply(std::int32_t stream_id, Stream& stream, Reply reply);
    void submit_deferred_resets();

    struct Callbacks;
    friend struct Callbacks;

    std::uint16_t listener_port_;
    ServerLimits limits_;
    bool going_away_ = false;  // GOAWAY submitted
    Clock::time_point now_;  // of the bytes being taken, for the deadlines that callbacks start
    Clock::time_point idle_since_;
    bool ended_idle_ = false;
    std::unique_ptr<nghttp2_session, SessionDeleter> session_;
    std::unordered_map<std::int32_t, Stream> streams_;
    std::vector<std::int32_t> touched_;          // streams that changed during the last input
    std::vector<nghttp2_nv> header_scratch_;     // a reply's header list, reused
    std::vector<std::int32_t> deferred_resets_;  // replied while the client still sends
    std::vector<PendingOperation> pending_;
    std::vector<std::int32_t> withdrawn_;
};

}  // namespace helper::hub
