// The HTTP/2 protocol layer fed arbitrary bytes after the client's connection preface, in chunks
// cut where the fuzzer says, with the operations it hands out answered, failed or left pending,
// deadlines passing and a drain now and then. What it sends is whole frames, its SETTINGS first;
// no stream is handed out twice, and only a stream the client opened; a deadline it names is
// never one already past once `expire` has run, so a connection's timer cannot spin.
//
// The input is cut with FuzzedDataProvider::ConsumeRandomLengthString, which reads a backslash as
// an escape: a backslash and any other byte end the chunk, and two backslashes stand for one. The
// seeds are frames whose HPACK bytes may hold 0x5C, so each of their backslashes is doubled;
// otherwise a seed would be cut apart where the frames have a backslash and reach no operation.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "service/hub/http/http2_protocol.h"
#include "service/hub/http/testing/small_limits.h"
#include "testing/fuzz_check.h"

namespace {

using namespace helper::hub;
using namespace std::chrono_literals;
using Clock = Http2Protocol::Clock;

constexpr std::string_view client_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t frame_header_size = 9;
constexpr std::uint8_t settings_frame = 0x4;

// The server's output must be a run of whole frames; the first of all is its SETTINGS.
class FrameChecker {
public:
    void take(const std::string& bytes) {
        pending_ += bytes;
        while (pending_.size() >= frame_header_size) {
            const auto* header = reinterpret_cast<const unsigned char*>(pending_.data());
            const std::size_t length =
                (std::size_t{header[0]} << 16) | (std::size_t{header[1]} << 8) | header[2];
            if (frames_ == 0) FUZZ_CHECK(header[3] == settings_frame);
            if (pending_.size() < frame_header_size + length) break;
            pending_.erase(0, frame_header_size + length);
            ++frames_;
        }
    }
    // Each batch of output ends at a frame boundary.
    void expect_boundary() const { FUZZ_CHECK(pending_.empty()); }

private:
    std::string pending_;
    std::size_t frames_ = 0;
};

Reply some_reply(FuzzedDataProvider& input) {
    Reply reply;
    reply.status = input.ConsumeIntegralInRange<unsigned>(200, 599);
    reply.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    reply.body = input.ConsumeRandomLengthString(64);
    return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    auto now = Clock::time_point() + 1h;
    auto protocol = Http2Protocol::create(47890, helper::hub::testing::small_limits(), now);
    FUZZ_CHECK(protocol != nullptr);
    FrameChecker output;
    std::set<std::int32_t> handed_out;
    std::set<std::int32_t> pending;

    const auto flush = [&] {
        std::string bytes;
        if (!protocol->take_output(bytes, 64 * 1024, now)) return false;
        output.take(bytes);
        output.expect_boundary();
        return true;
    };

    FUZZ_CHECK(protocol->receive(
        {reinterpret_cast<const std::uint8_t*>(client_preface.data()), client_preface.size()},
        now));
    while (input.remaining_bytes() > 0) {
        const auto chunk = input.ConsumeRandomLengthString(512);
        if (!protocol->receive({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()},
                               now)) {
            return 0;  // the connection closes
        }
        for (auto& operation : protocol->take_operations()) {
            FUZZ_CHECK(operation.stream_id > 0 && operation.stream_id % 2 == 1);
            FUZZ_CHECK(handed_out.insert(operation.stream_id).second);
            pending.insert(operation.stream_id);
        }
        switch (input.ConsumeIntegralInRange(0, 4)) {
            case 0:  // an operation ends with its reply
                if (!pending.empty()) {
                    protocol->complete(*pending.begin(), some_reply(input));
                    pending.erase(pending.begin());
                }
                break;
            case 1:  // an operation ends without one
                if (!pending.empty()) {
                    protocol->abort(*pending.rbegin());
                    pending.erase(std::prev(pending.end()));
                }
                break;
            case 2:  // time passes and the deadline watch runs
                now += std::chrono::milliseconds(input.ConsumeIntegralInRange(0, 1000));
                protocol->expire(now);
                FUZZ_CHECK(protocol->next_deadline() > now);
                break;
            case 3:
                protocol->shut_down();
                break;
            default:
                break;
        }
        if (!flush()) return 0;
        if (protocol->finished()) return 0;
    }
    return 0;
}
