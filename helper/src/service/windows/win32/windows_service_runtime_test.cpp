/*
 * Calls the control handler directly, with a ControlHandlerState as its context, and checks that
 * stop and interrogate are answered with NO_ERROR, the other tried codes with
 * ERROR_CALL_NOT_IMPLEMENTED, and that stop alone sets the signal.
 */
#include "service/windows/win32/windows_service_runtime.h"

#include <gtest/gtest.h>

namespace helper::service {
namespace {

TEST(WindowsServiceControl, HandlerAnswersThroughItsContext) {
    ControlHandlerState state;
    auto signal = StopSignal::create();
    state.stop = std::move(signal.sender);
    EXPECT_EQ(on_service_control(SERVICE_CONTROL_INTERROGATE, 0, nullptr, &state), NO_ERROR);
    for (const DWORD code : {DWORD{SERVICE_CONTROL_PAUSE}, DWORD{SERVICE_CONTROL_CONTINUE},
                             DWORD{SERVICE_CONTROL_SHUTDOWN}, DWORD{SERVICE_CONTROL_PRESHUTDOWN},
                             DWORD{SERVICE_CONTROL_POWEREVENT},
                             DWORD{SERVICE_CONTROL_SESSIONCHANGE}, DWORD{128}, DWORD{255}}) {
        EXPECT_EQ(on_service_control(code, 0, nullptr, &state), DWORD{ERROR_CALL_NOT_IMPLEMENTED})
            << code;
    }
    // Checked before the stop control is sent, so a signal set by an earlier code would show here.
    EXPECT_FALSE(signal.receiver.is_set());
    EXPECT_EQ(on_service_control(SERVICE_CONTROL_STOP, 0, nullptr, &state), NO_ERROR);
    EXPECT_TRUE(signal.receiver.is_set());
}

}  // namespace
}  // namespace helper::service
