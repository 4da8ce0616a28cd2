#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "flutter/binary_messenger.h"
#include "flutter_messenger.h"

namespace flutter {

// BinaryMessenger over the engine library's messenger. It decodes nothing: handlers get the bytes
// and a reply that answers the engine at most once (never, if the handler drops it).
// Handlers run on the platform thread, as the engine calls them; nothing here takes a lock.
class BinaryMessengerImpl : public BinaryMessenger {
public:
    explicit BinaryMessengerImpl(FlutterDesktopMessengerRef messenger);
    // Does not call into the engine, which may already be gone; the engine drops its callbacks
    // with itself.
    ~BinaryMessengerImpl() override;

    BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
    BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

    void Send(const std::string& channel, const uint8_t* message, size_t message_size,
              BinaryReply reply = nullptr) const override;
    void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

private:
    FlutterDesktopMessengerRef messenger_;
    // One heap slot per channel: the engine holds its address as the callback's user data.
    std::map<std::string, std::unique_ptr<BinaryMessageHandler>> handlers_;
};

}  // namespace flutter
