#pragma once

// HTTP/2 frames written byte by byte, for peers that do what no client library would.

#include <cstdint>
#include <string>

namespace helper::hub::testing {

// An HTTP/2 frame of `type` with `flags` on `stream`.
inline std::string frame(char type, char flags, std::uint32_t stream, const std::string& payload) {
    std::string bytes;
    for (const int shift : {16, 8, 0}) bytes += static_cast<char>((payload.size() >> shift) & 0xff);
    bytes += type;
    bytes += flags;
    for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>((stream >> shift) & 0xff);
    return bytes + payload;
}

inline std::string client_preface() {
    return "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame('\x04', 0, 0, "");
}

inline std::string settings_ack() { return frame('\x04', '\x01', 0, ""); }

// The HEADERS of a request, in HPACK's static table and literals that are not indexed; with
// `end_headers` false the head never ends, unless CONTINUATION frames follow.
inline std::string request_headers(std::uint32_t stream, bool post, const std::string& path,
                                   const std::string& authority, bool end_headers = true) {
    std::string block = post ? "\x83" : "\x82";  // :method POST or GET
    block += '\x86';                               // :scheme http
    block += '\x04';                               // :path
    block += static_cast<char>(path.size());
    block += path;
    block += '\x01';                               // :authority
    block += static_cast<char>(authority.size());
    block += authority;
    // A GET ends its stream, a POST waits for a body that never comes.
    const char flags = static_cast<char>((end_headers ? 0x4 : 0) | (post ? 0 : 0x1));
    return frame('\x01', flags, stream, block);
}

}  // namespace helper::hub::testing
