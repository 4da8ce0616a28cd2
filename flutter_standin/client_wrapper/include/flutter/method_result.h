#pragma once

#include <string>

#include "flutter/encodable_value.h"

namespace flutter {

// The outcome of a method call, reported once through one of the public calls.
template <typename T = EncodableValue>
class MethodResult {
public:
    MethodResult() = default;
    virtual ~MethodResult() = default;

    MethodResult(const MethodResult&) = delete;
    MethodResult& operator=(const MethodResult&) = delete;

    void Success(const T& result) { SuccessInternal(&result); }
    void Success() { SuccessInternal(nullptr); }

    void Error(const std::string& error_code, const std::string& error_message,
               const T& error_details) {
        ErrorInternal(error_code, error_message, &error_details);
    }
    void Error(const std::string& error_code, const std::string& error_message = "") {
        ErrorInternal(error_code, error_message, nullptr);
    }

    void NotImplemented() { NotImplementedInternal(); }

protected:
    // `result` and `error_details` are null when there is no value.
    virtual void SuccessInternal(const T* result) = 0;
    virtual void ErrorInternal(const std::string& error_code, const std::string& error_message,
                               const T* error_details) = 0;
    virtual void NotImplementedInternal() = 0;
};

}  // namespace flutter
