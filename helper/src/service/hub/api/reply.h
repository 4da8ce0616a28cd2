#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_chain.h"

namespace helper::hub {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};

// A complete reply, built whole in memory and sent with a known length by either protocol.
struct Reply {
    unsigned status = 200;
    std::vector<Header> headers;
    std::string body;
    // A body that many replies share (the log's snapshot); when set, it is the body instead.
    std::shared_ptr<const std::string> shared_body;

    std::string_view body_text() const { return shared_body ? *shared_body : body; }
    const std::string* header(std::string_view name) const;
};

inline constexpr std::string_view protocol_header_name = "x-nimbrel-helper-protocol";
inline constexpr std::string_view protocol_header_value = "6";
inline constexpr std::string_view json_content_type = "application/json";
inline constexpr std::string_view text_content_type = "text/plain; charset=utf-8";

struct ErrorBody {
    std::string code;
    std::string message;
};

struct StartReply {
    std::string session_id;
    std::uint32_t pid = 0;
};

struct StopReply {
    std::string session_id;
    bool stopped = false;
    std::optional<std::string> reason;
};

Reply json_response(const ErrorBody& record, unsigned status);
Reply json_response(const StartReply& record, unsigned status);
Reply json_response(const StopReply& record, unsigned status);
Reply error_response(std::string code, std::string message, unsigned status);
// 503 helperBusy with `Retry-After: 1`: a bound on work or connections was reached.
Reply busy_reply();
// 503 helperStopping with `Retry-After: 1`: the helper stops, and runs no more operations.
Reply stopping_reply();

// 200 with the helper's own executable path (UTF-8), or 409 with the text of the error; both
// plain text with the protocol header.
Reply ping_response(const Result<std::string>& path_or_error);
Reply with_protocol_header(Reply reply);

}  // namespace helper::hub
