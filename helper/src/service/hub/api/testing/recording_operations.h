#pragma once

// Hub operations that note each request in an EventLog and answer at once.

#include <optional>
#include <string>

#include "service/hub/api/operations.h"
#include "service/hub/api/testing/event_log.h"

namespace helper::hub::testing {

// Operations that record what they were asked and answer at once.
inline HubOperations recording_operations(EventLog& events) {
    HubOperations operations;
    operations.ping = [&events](const PingParams& p) {
        events.add("ping " + p.core_sha256);
        return ping_response(std::string("C:\\helper\\helper.exe"));
    };
    operations.start = [&events](const StartParams& p) {
        events.add("start " + p.address + " " + p.session_id);
        return json_response(StartReply{p.session_id, 4242}, 200);
    };
    operations.stop = [&events](const StopParams& p) {
        events.add("stop " + p.session_id);
        return json_response(StopReply{p.session_id, true, std::nullopt}, 200);
    };
    operations.release_on_shutdown = [&events] { events.add("release"); };
    return operations;
}

}  // namespace helper::hub::testing
