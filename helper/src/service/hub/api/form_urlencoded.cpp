/*
 * Splits a form-encoded string into pairs and decodes each key and value on its own. Splitting
 * comes first, so an escaped '&' or '=' ends up as text and not as a separator: "%61%3D=%2B%26"
 * gives the key "a=" and the value "+&".
 */
#include "service/hub/api/form_urlencoded.h"

#include "common/text.h"

namespace helper::hub {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A '%' not followed by two hex digits stays as it is.
std::string decode_component(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes.push_back(' ');
            continue;
        }
        // Both digits must lie within the text: "%41" has its last digit at index 2 of 3, while
        // "%4" falls short and stays as it is.
        if (c == '%' && i + 2 < raw.size()) {
            const int high = hex_value(raw[i + 1]);
            const int low = hex_value(raw[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(c);
    }
    // Repaired only once all bytes are decoded, since one character may span several escapes, as
    // in %e2%82%ac.
    return repair_utf8(bytes);
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view input) {
    FormPairs pairs;
    while (!input.empty()) {
        const auto amp = input.find('&');
        const std::string_view piece = input.substr(0, amp);
        input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const std::string_view key = piece.substr(0, eq);
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        pairs.emplace_back(decode_component(key), decode_component(value));
    }
    return pairs;
}

}  // namespace helper::hub
