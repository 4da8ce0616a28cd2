// The HTTP/2 refusal fed arbitrary bytes after the client's connection preface: whole, and in two
// chunks cut where the fuzzer says, the second fed only while the first asked for more, as a
// connection reads them. Where the whole asks for more, so do the chunks; where both answer, they
// answer the same first stream. An answer is a run of whole frames: the ACK of the client's
// SETTINGS, replies on odd, rising streams, and last the GOAWAY naming the last of them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/hub/http/refusal.h"
#include "testing/fuzz_check.h"

namespace {

using namespace helper::hub;

constexpr std::size_t frame_header_size = 9;
constexpr std::uint8_t headers_frame = 0x1;
constexpr std::uint8_t settings_frame = 0x4;
constexpr std::uint8_t goaway_frame = 0x7;

std::uint32_t big_endian(std::string_view bytes) {
    std::uint32_t value = 0;
    for (const char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
    return value;
}

void check_answer(std::string_view answer) {
    std::uint32_t last_stream = 0;
    bool first = true;
    while (!answer.empty()) {
        FUZZ_CHECK(answer.size() >= frame_header_size);
        const std::size_t length = big_endian(answer.substr(0, 3));
        const auto type = static_cast<std::uint8_t>(answer[3]);
        const std::uint32_t stream = big_endian(answer.substr(5, 4)) & 0x7fffffff;
        FUZZ_CHECK(answer.size() >= frame_header_size + length);
        const auto payload = answer.substr(frame_header_size, length);
        if (first) FUZZ_CHECK(type == settings_frame && answer[4] == 1 && length == 0);
        if (type == headers_frame) {
            FUZZ_CHECK(stream % 2 == 1 && stream > last_stream);
            last_stream = stream;
        }
        answer.remove_prefix(frame_header_size + length);
        if (type == goaway_frame) {
            FUZZ_CHECK(answer.empty());
            FUZZ_CHECK(length == 8 && big_endian(payload.substr(0, 4)) == last_stream);
        } else {
            FUZZ_CHECK(!answer.empty());
        }
        first = false;
    }
    FUZZ_CHECK(last_stream != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto refusal = input.ConsumeBool() ? Refusal::caller_refused : Refusal::turned_away;
    const auto cut = input.ConsumeIntegral<std::uint16_t>();
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const Reply reply = refusal_reply(refusal);
    constexpr std::uint32_t max_streams = 16;
    constexpr std::size_t max_bytes = 8 * 1024;

    Http2Refusal whole(reply, max_streams, max_bytes);
    const auto whole_progress = whole.take(bytes);
    Http2Refusal chunked(reply, max_streams, max_bytes);
    const std::string_view view(bytes);
    const std::size_t at = std::min<std::size_t>(cut, view.size());
    auto chunked_progress = chunked.take(view.substr(0, at));
    if (chunked_progress == Http2Refusal::Progress::more) {
        chunked_progress = chunked.take(view.substr(at));
    }

    if (whole_progress == Http2Refusal::Progress::more) {
        FUZZ_CHECK(chunked_progress == Http2Refusal::Progress::more);
    }
    if (whole_progress == Http2Refusal::Progress::answer) check_answer(whole.answer());
    if (chunked_progress == Http2Refusal::Progress::answer) check_answer(chunked.answer());
    if (whole_progress == Http2Refusal::Progress::answer &&
        chunked_progress == Http2Refusal::Progress::answer) {
        // The ACK, then the first reply's frame header, which names its stream.
        const std::size_t first_stream = 2 * frame_header_size;
        FUZZ_CHECK(whole.answer().substr(0, first_stream) ==
                   chunked.answer().substr(0, first_stream));
    }
    return 0;
}
