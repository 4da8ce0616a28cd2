#pragma once

#include <cstdint>
#include <string_view>

#include "common/call_result.h"

namespace helper::service {

// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>: EventMessageFile (the file
// whose message table holds the source's messages) and TypesSupported (error, warning and
// information). Failures are registry error codes.
CallResult<> register_application_event_source(std::string_view name,
                                               std::u16string_view message_file);

// Removes that key; ERROR_FILE_NOT_FOUND when there is none.
CallResult<> remove_application_event_source(std::string_view name);

}  // namespace helper::service
