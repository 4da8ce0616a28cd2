#pragma once

#include "common/error_chain.h"
#include "common/win32/unique_handle.h"

namespace helper::hub {

// Starts a detached thread that owns the read end of a Core's standard-error pipe and appends
// each line to the helper log until the stream ends. Nobody waits for it or stops it. If the
// thread cannot be created the handle is closed and the system error returned.
Result<> start_core_stderr_reader(UniqueHandle stderr_read);

}  // namespace helper::hub
