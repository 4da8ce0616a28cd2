#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flutter/binary_messenger.h"
#include "flutter/method_codec.h"
#include "flutter/method_result.h"

namespace flutter {

// The result a method-call handler receives: it answers the incoming message once. A result
// dropped without an answer sends nothing (the caller waits for ever, as it would with the
// platform's own wrapper); it only says so on standard error.
template <typename T>
class ChannelMethodResult final : public MethodResult<T> {
public:
    ChannelMethodResult(BinaryReply reply, const MethodCodec<T>* codec)
        : reply_(std::move(reply)), codec_(codec) {}

    ~ChannelMethodResult() override {
        if (reply_) {
            std::cerr << "Warning: a method call was dropped without an answer; its caller waits "
                         "for ever."
                      << std::endl;
        }
    }

protected:
    void SuccessInternal(const T* result) override {
        if (reply_) {
            Answer(codec_->EncodeSuccessEnvelope(result).get());
        }
    }

    void ErrorInternal(const std::string& error_code, const std::string& error_message,
                       const T* error_details) override {
        if (reply_) {
            Answer(codec_->EncodeErrorEnvelope(error_code, error_message, error_details).get());
        }
    }

    void NotImplementedInternal() override { Answer(nullptr); }

private:
    // Null `envelope` sends the empty reply.
    void Answer(const std::vector<uint8_t>* envelope) {
        if (!reply_) {
            return;
        }
        BinaryReply reply = std::move(reply_);
        reply_ = nullptr;
        if (envelope != nullptr) {
            reply(envelope->data(), envelope->size());
        } else {
            reply(nullptr, 0);
        }
    }

    BinaryReply reply_;
    const MethodCodec<T>* codec_;
};

}  // namespace flutter
