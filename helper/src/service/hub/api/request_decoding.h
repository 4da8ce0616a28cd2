#pragma once

#include <optional>
#include <string_view>

#include "service/hub/api/requests.h"

namespace helper::hub {

// The ping query must hold `coreSha256` exactly once and no other key.
std::optional<PingParams> decode_ping_query(std::string_view raw_query);

// A Content-Type header value that parses as a media type whose type and subtype are
// application/json in any letter case; parameters are allowed and ignored.
bool is_json_media_type(std::string_view content_type);

// One JSON object with exactly the record's members (each once, each a string), or one array of
// exactly that many strings in record order. Anything else, trailing data included, is refused.
std::optional<StartParams> decode_start_body(std::string_view body);
std::optional<StopParams> decode_stop_body(std::string_view body);

}  // namespace helper::hub
