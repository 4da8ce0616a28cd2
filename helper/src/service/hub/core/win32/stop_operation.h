#pragma once

#include "service/hub/api/reply.h"
#include "service/hub/api/requests.h"

namespace helper::hub {

// POST /stop: ends the managed Core if it was started under the request's session ID. Blocks for
// up to 1.5 s; runs on the blocking pool.
Reply stop_core(const StopParams& params);

}  // namespace helper::hub
