/*
 * Ends the managed Core on behalf of the session that started it. The form of the ID is checked
 * before locking; the lookup, the session comparison and the release then share one hold of the
 * slot's lock, so a concurrent start cannot put another Core in place between them.
 */
#include "service/hub/core/win32/stop_operation.h"

#include <mutex>

#include "service/hub/core/core_identity.h"
#include "service/hub/log/log.h"
#include "service/hub/core/win32/managed_core.h"

namespace helper::hub {

Reply stop_core(const StopParams& params) {
    if (!is_valid_session_id(params.session_id)) {
        return error_response("invalidRequest", "invalid Core session ID", 400);
    }

    auto& slot = managed_core_slot();
    const std::lock_guard lock(slot.mutex);
    // Having nothing to stop is not an error, so repeating a successful stop gets 200 with
    // "notRunning".
    if (!slot.core) return json_response(StopReply{params.session_id, false, "notRunning"}, 200);
    if (slot.core->session_id != params.session_id) {
        return json_response(StopReply{params.session_id, false, "sessionMismatch"}, 409);
    }
    // On failure the record stays in the slot, so the same request can be sent again.
    if (auto released = release_managed_core(slot.core); !released) {
        const std::string& text = released.error().message;
        log_message("Helper could not stop the managed Core: " + text);
        return error_response("coreStopFailed", text, 500);
    }
    return json_response(StopReply{params.session_id, true, std::nullopt}, 200);
}

}  // namespace helper::hub
