#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error_chain.h"
#include "common/win32/unique_handle.h"

namespace helper::hub {

struct LaunchedCore {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD pid = 0;
    UniqueHandle stderr_read;  // the read end of the Core's standard-error pipe
};

// Starts the Core with the pipe address as its only argument, in `directory`, with the helper's
// environment, standard input and output, and a new pipe as standard error. The Core inherits
// its three standard handles and nothing else (no listener, no client connection).
Result<LaunchedCore> launch_core(const std::wstring& core_path, const std::wstring& directory,
                                 std::string_view address);

}  // namespace helper::hub
