#pragma once

#include <atomic>

#include "service/hub/core/core_digest_cache.h"
#include "service/hub/api/reply.h"
#include "service/hub/api/requests.h"

namespace helper::hub {

// GET /ping: checks the Core file beside the helper against the client's expected SHA-256 and
// answers with the helper's own path. The digest is hashed only for a state of the file that
// `cache` does not know yet. Takes no lock but the cache's; runs on the blocking pool.
Reply ping_check(const PingParams& params, CoreDigestCache& cache,
                 const std::atomic<bool>& interrupted);

}  // namespace helper::hub
