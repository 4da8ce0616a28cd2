/*
 * Surveys the network and pushes the result to the Dart side as a method call, without expecting a
 * reply. The change callback, on a system thread, only posts a window message; the window's thread
 * then calls SendSnapshot, which keeps the Flutter channel on the UI thread. A refresh call from
 * Dart reaches SendSnapshot directly. The constructor sets up the handler and the registration
 * before the first snapshot, and the destructor takes both down before the channel goes.
 */
#include "win32/network_channel.h"

#include <string>
#include <utility>

#include "flutter/standard_method_codec.h"
#include "win32/host_messages.h"
#include "win32/network_survey.h"

namespace {

flutter::EncodableValue EncodeSnapshot(const NetworkSnapshot& snapshot) {
    flutter::EncodableList addresses;
    addresses.reserve(snapshot.ipv6.size());
    for (const std::string& address : snapshot.ipv6) {
        addresses.emplace_back(address);
    }
    // An ordered map: the entries reach the wire as "iface", "ipv6", "wifi".
    return flutter::EncodableValue(flutter::EncodableMap{
        {flutter::EncodableValue("wifi"), flutter::EncodableValue(snapshot.wifi)},
        {flutter::EncodableValue("iface"), flutter::EncodableValue(snapshot.iface)},
        {flutter::EncodableValue("ipv6"), flutter::EncodableValue(std::move(addresses))},
    });
}

}  // namespace

void NetworkChannel::ChangeRegistrationCanceller::operator()(HANDLE registration) const {
    CancelMibChangeNotify2(registration);
}

NetworkChannel::NetworkChannel(flutter::BinaryMessenger* messenger, HWND target_window)
    : target_window_(target_window),
      flutter_channel_(std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(
          messenger, kNetworkChannelName, &flutter::StandardMethodCodec::GetInstance())) {
    flutter_channel_->SetMethodCallHandler(
        [this](const flutter::MethodCall<flutter::EncodableValue>& call,
               std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
            HandleMethodCall(call, std::move(result));
        });
    // Without a registration no change notifications arrive; "refresh" still works.
    HANDLE registration = nullptr;
    // AF_UNSPEC covers IPv4 and IPv6 interfaces. FALSE asks for no initial notification, since the
    // constructor sends its own snapshot below. The system keeps this as the caller context, so
    // the object must stay at its address until the registration is cancelled.
    if (NotifyIpInterfaceChange(AF_UNSPEC, &NetworkChannel::OnIpInterfaceChange, this, FALSE,
                                &registration) == NO_ERROR) {
        change_registration_.reset(registration);
    }
    SendSnapshot();
}

NetworkChannel::~NetworkChannel() {
    // The handler captures this, so it is removed before the members it uses are destroyed.
    flutter_channel_->SetMethodCallHandler(nullptr);
    // Waits for a callback in progress, so none runs once the object is gone.
    change_registration_.reset();
    flutter_channel_.reset();
}

void NetworkChannel::SendSnapshot() {
    flutter_channel_->InvokeMethod("snapshot", std::make_unique<flutter::EncodableValue>(
                                                   EncodeSnapshot(CollectNetworkSnapshot())));
}

void NetworkChannel::HandleMethodCall(
    const flutter::MethodCall<flutter::EncodableValue>& call,
    std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
    if (call.method_name() == "refresh") {
        // The snapshot goes out before the reply, so fresh data has been sent by the time refresh
        // completes.
        SendSnapshot();
        result->Success();
        return;
    }
    result->NotImplemented();
}

void WINAPI NetworkChannel::OnIpInterfaceChange(PVOID caller_context, PMIB_IPINTERFACE_ROW /*row*/,
                                                MIB_NOTIFICATION_TYPE /*notification_type*/) {
    const auto* channel = static_cast<const NetworkChannel*>(caller_context);
    // PostMessageW with a null window would post to the calling thread's own queue, so the call is
    // skipped.
    if (channel->target_window_ != nullptr) {
        PostMessageW(channel->target_window_, WM_HOST_NETWORK_CHANGED, 0, 0);
    }
}
