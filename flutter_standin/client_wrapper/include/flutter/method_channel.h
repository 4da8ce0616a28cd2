#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "flutter/binary_messenger.h"
#include "flutter/channel_method_result.h"
#include "flutter/encodable_value.h"
#include "flutter/method_call.h"
#include "flutter/method_codec.h"
#include "flutter/method_result.h"

namespace flutter {

template <typename T>
using MethodCallHandler =
    std::function<void(const MethodCall<T>& call, std::unique_ptr<MethodResult<T>> result)>;

// Method calls in both directions on one named channel of a messenger. The messenger and the
// codec must outlive the channel (and the handler it installs).
template <typename T = EncodableValue>
class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec<T>* codec)
        : messenger_(messenger), name_(name), codec_(codec) {}

    MethodChannel(const MethodChannel&) = delete;
    MethodChannel& operator=(const MethodChannel&) = delete;

    // Calls `method` on the Dart side. Without a result object the message is sent with no reply
    // handler. A reply that cannot be decoded reaches the result as the error "invalid-reply".
    void InvokeMethod(const std::string& method, std::unique_ptr<T> arguments,
                      std::unique_ptr<MethodResult<T>> result = nullptr) {
        const MethodCall<T> call(method, std::move(arguments));
        const std::unique_ptr<std::vector<uint8_t>> message = codec_->EncodeMethodCall(call);
        if (!result) {
            messenger_->Send(name_, message->data(), message->size(), nullptr);
            return;
        }
        std::shared_ptr<MethodResult<T>> shared_result(std::move(result));
        const MethodCodec<T>* codec = codec_;
        BinaryReply on_reply = [shared_result, codec](const uint8_t* reply, size_t reply_size) {
            if (!codec->DecodeAndProcessResponseEnvelope(reply, reply_size, shared_result.get())) {
                shared_result->Error("invalid-reply", "the reply could not be decoded");
            }
        };
        messenger_->Send(name_, message->data(), message->size(), std::move(on_reply));
    }

    // Routes calls from the Dart side to `handler`; null removes the channel's handler from the
    // messenger. A message that is not a method call is answered "not implemented" and never
    // reaches the handler.
    void SetMethodCallHandler(MethodCallHandler<T> handler) const {
        if (!handler) {
            messenger_->SetMessageHandler(name_, nullptr);
            return;
        }
        const MethodCodec<T>* codec = codec_;
        BinaryMessageHandler on_message = [handler = std::move(handler), codec](
                                              const uint8_t* message, size_t message_size,
                                              BinaryReply reply) {
            auto result = std::make_unique<ChannelMethodResult<T>>(std::move(reply), codec);
            const std::unique_ptr<MethodCall<T>> call =
                codec->DecodeMethodCall(message, message_size);
            if (!call) {
                result->NotImplemented();
                return;
            }
            handler(*call, std::move(result));
        };
        messenger_->SetMessageHandler(name_, std::move(on_message));
    }

private:
    BinaryMessenger* messenger_;
    std::string name_;
    const MethodCodec<T>* codec_;
};

}  // namespace flutter
