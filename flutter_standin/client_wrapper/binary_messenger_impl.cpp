#include "flutter/binary_messenger_impl.h"

#include <utility>

namespace flutter {
namespace {

// The engine's response handle, answered once, by the first call of any copy of the BinaryReply.
// When the last copy goes away unanswered nothing is sent: the engine keeps waiting, as it does
// with the platform's own wrapper.
class PendingResponse {
public:
    PendingResponse(FlutterDesktopMessengerRef messenger,
                    const FlutterDesktopMessageResponseHandle* handle)
        : messenger_(messenger), handle_(handle) {}

    PendingResponse(const PendingResponse&) = delete;
    PendingResponse& operator=(const PendingResponse&) = delete;

    void Answer(const uint8_t* data, size_t size) {
        if (handle_ == nullptr) {
            return;
        }
        const FlutterDesktopMessageResponseHandle* handle = handle_;
        handle_ = nullptr;
        FlutterDesktopMessengerSendResponse(messenger_, handle, size > 0 ? data : nullptr, size);
    }

private:
    FlutterDesktopMessengerRef messenger_;
    const FlutterDesktopMessageResponseHandle* handle_;
};

void DeliverMessage(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                    void* user_data) {
    auto pending = std::make_shared<PendingResponse>(messenger, message->response_handle);
    BinaryReply reply = [pending](const uint8_t* data, size_t size) {
        pending->Answer(data, size);
    };
    try {
        // A copy, so a handler that replaces or removes itself does not destroy what is running.
        const BinaryMessageHandler handler = *static_cast<const BinaryMessageHandler*>(user_data);
        handler(message->message, message->message_size, std::move(reply));
    } catch (...) {
        // Nothing may unwind into the engine; a message left unanswered stays unanswered.
    }
}

void DeliverReply(const uint8_t* data, size_t data_size, void* user_data) {
    const std::unique_ptr<BinaryReply> reply(static_cast<BinaryReply*>(user_data));
    try {
        (*reply)(data, data_size);
    } catch (...) {
        // Nothing may unwind into the engine.
    }
}

}  // namespace

BinaryMessengerImpl::BinaryMessengerImpl(FlutterDesktopMessengerRef messenger)
    : messenger_(messenger) {}

BinaryMessengerImpl::~BinaryMessengerImpl() = default;

void BinaryMessengerImpl::Send(const std::string& channel, const uint8_t* message,
                               size_t message_size, BinaryReply reply) const {
    if (!reply) {
        FlutterDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
        return;
    }
    auto held = std::make_unique<BinaryReply>(std::move(reply));
    if (FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message, message_size,
                                             DeliverReply, held.get())) {
        held.release();  // DeliverReply owns it now
    }
}

void BinaryMessengerImpl::SetMessageHandler(const std::string& channel,
                                            BinaryMessageHandler handler) {
    if (!handler) {
        FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
        handlers_.erase(channel);
        return;
    }
    auto& slot = handlers_[channel];
    if (slot) {
        *slot = std::move(handler);
    } else {
        slot = std::make_unique<BinaryMessageHandler>(std::move(handler));
    }
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), DeliverMessage, slot.get());
}

}  // namespace flutter
