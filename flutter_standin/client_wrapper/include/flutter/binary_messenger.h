#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Answers one message; a reply of size 0 means "no handler" (not implemented).
typedef std::function<void(const uint8_t* reply, size_t reply_size)> BinaryReply;

// Receives the messages of one channel; `reply` must be called once.
typedef std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)>
    BinaryMessageHandler;

// Raw messages between the host and the Dart side, by channel name.
class BinaryMessenger {
public:
    virtual ~BinaryMessenger() = default;

    // Sends `message`; `reply`, when given, receives the answer.
    virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                      BinaryReply reply = nullptr) const = 0;

    // Installs the channel's handler, replacing any earlier one; null removes it.
    virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter
