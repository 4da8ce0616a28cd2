// The ping query's form decoding. Every key and value comes out as valid UTF-8; the pieces between
// ampersands decode independently of each other; the pairs, written out again with percent
// escapes, decode to the same pairs; and the ping takes a query exactly when it holds the one key
// coreSha256, whose value it passes on unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "service/hub/api/form_urlencoded.h"
#include "service/hub/api/request_decoding.h"
#include "testing/fuzz_check.h"

namespace {

using helper::hub::FormPairs;
using helper::hub::parse_form_urlencoded;

bool IsUtf8(std::string_view text) { return helper::repair_utf8(text) == text; }

// What a browser sends for the text: letters, digits and *-._ as they are, the blank as '+',
// every other byte as %XX.
std::string FormEscaped(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out += {'%', kDigits[byte >> 4], kDigits[byte & 0x0F]};
        }
    }
    return out;
}

std::string FormEncoded(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += FormEscaped(key) + "=" + FormEscaped(value);
    }
    return out;
}

std::size_t NonEmptyPieces(std::string_view query) {
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const auto amp = query.find('&', start);
        const auto end = amp == std::string_view::npos ? query.size() : amp;
        if (end > start) ++count;
        if (amp == std::string_view::npos) return count;
        start = amp + 1;
    }
}

void CheckPing(std::string_view query, const FormPairs& pairs) {
    const auto ping = helper::hub::decode_ping_query(query);
    const bool one_digest = pairs.size() == 1 && pairs.front().first == "coreSha256";
    FUZZ_CHECK(ping.has_value() == one_digest);
    if (!ping) return;
    FUZZ_CHECK(ping->core_sha256 == pairs.front().second);
    const std::string query_text(query);
    const auto padded = helper::hub::decode_ping_query("&" + query_text + "&&");
    FUZZ_CHECK(padded.has_value());
    FUZZ_CHECK(padded->core_sha256 == ping->core_sha256);
    FUZZ_CHECK(!helper::hub::decode_ping_query(query_text + "&coreSha256=" + query_text));
    FUZZ_CHECK(!helper::hub::decode_ping_query(query_text + "&x"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data), size);
    const FormPairs pairs = parse_form_urlencoded(query);

    FUZZ_CHECK(pairs.size() == NonEmptyPieces(query));
    for (const auto& [key, value] : pairs) {
        FUZZ_CHECK(IsUtf8(key));
        FUZZ_CHECK(IsUtf8(value));
    }
    FUZZ_CHECK(parse_form_urlencoded(FormEncoded(pairs)) == pairs);
    CheckPing(query, pairs);

    // Two queries joined by an ampersand decode to the pairs of each, in order.
    FuzzedDataProvider provider(data, size);
    const std::string first = provider.ConsumeRandomLengthString(size);
    const std::string second = provider.ConsumeRemainingBytesAsString();
    FormPairs joined = parse_form_urlencoded(first);
    for (auto& pair : parse_form_urlencoded(second)) joined.push_back(std::move(pair));
    FUZZ_CHECK(parse_form_urlencoded(first + "&" + second) == joined);
    return 0;
}
