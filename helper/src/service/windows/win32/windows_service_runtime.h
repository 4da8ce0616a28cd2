#pragma once

#include <windows.h>

#include "common/error_chain.h"
#include "service/windows/service_runtime.h"

namespace helper::service {

// The service entry that the dispatcher runs on a thread of its own. Runs the service and drops
// the outcome: the service manager learns it only from the stopped row's exit code.
void WINAPI ffi_service_main(DWORD argc, LPWSTR* argv);

// The service's life against the real service manager, with the production hub. `state` is the
// control handler's context and must outlive any control the dispatcher may still deliver.
Result<> run_windows_service(ControlHandlerState& state);

// The HandlerEx registered for the service; `context` is the ControlHandlerState.
DWORD WINAPI on_service_control(DWORD control, DWORD event_type, void* event_data, void* context);

}  // namespace helper::service
