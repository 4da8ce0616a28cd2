#pragma once

#include "service/hub/reply.h"
#include "service/hub/requests.h"

namespace helper::hub {

// GET /ping: checks the Core file beside the helper against the client's expected SHA-256 and
// answers with the helper's own path. Takes no lock; runs on the blocking pool.
Reply ping_check(const PingParams& params);

}  // namespace helper::hub
