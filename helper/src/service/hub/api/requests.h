#pragma once

#include <string>

namespace helper::hub {

// Request records: each member required, exactly once, text. Validity of the values is the
// operations' business.
struct PingParams {
    std::string core_sha256;  // wire name coreSha256
};

struct StartParams {
    std::string address;
    std::string session_id;  // wire name sessionId
};

struct StopParams {
    std::string session_id;  // wire name sessionId
};

}  // namespace helper::hub
