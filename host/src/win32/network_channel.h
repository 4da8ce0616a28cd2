// The host's own method channel: snapshots of the machine's network state for the user interface.
#pragma once

// Winsock first: the IP helper header declares the change notifications only after its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <memory>

#include "flutter/binary_messenger.h"
#include "flutter/encodable_value.h"
#include "flutter/method_call.h"
#include "flutter/method_channel.h"
#include "flutter/method_result.h"

inline constexpr char kNetworkChannelName[] = "com.corlin.zarvel/realm_net";

// Sends "snapshot" when it comes up, when the user interface calls "refresh", and, through the
// window's WM_HOST_NETWORK_CHANGED, after every change of the IP interfaces. Lives on the UI
// thread.
class NetworkChannel {
public:
    // Ends by sending the first snapshot.
    NetworkChannel(flutter::BinaryMessenger* messenger, HWND target_window);
    ~NetworkChannel();

    NetworkChannel(const NetworkChannel&) = delete;
    NetworkChannel& operator=(const NetworkChannel&) = delete;

    void SendSnapshot();

    // Runs on the system's notification thread, so it only posts WM_HOST_NETWORK_CHANGED to the
    // window; the caller context is the channel.
    static void WINAPI OnIpInterfaceChange(PVOID caller_context, PMIB_IPINTERFACE_ROW row,
                                           MIB_NOTIFICATION_TYPE notification_type);

private:
    struct ChangeRegistrationCanceller {
        void operator()(HANDLE registration) const;
    };

    void HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& call,
                          std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

    const HWND target_window_;
    std::unique_ptr<flutter::MethodChannel<flutter::EncodableValue>> flutter_channel_;
    // Null when the system refused the registration.
    std::unique_ptr<void, ChangeRegistrationCanceller> change_registration_;
};
