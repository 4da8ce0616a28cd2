#pragma once

#include <algorithm>
#include <string_view>

namespace helper::hub {

inline constexpr std::string_view http2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

enum class FirstBytes {
    undecided,  // part of the HTTP/2 connection preface
    http1,      // bytes that cannot become the preface: an HTTP/1 request has begun
    http2,      // the whole preface
};

// What a connection's first bytes show.
constexpr FirstBytes classify_first_bytes(std::string_view received) {
    const auto compared = std::min(received.size(), http2_preface.size());
    if (received.substr(0, compared) != http2_preface.substr(0, compared)) return FirstBytes::http1;
    return received.size() < http2_preface.size() ? FirstBytes::undecided : FirstBytes::http2;
}

}  // namespace helper::hub
