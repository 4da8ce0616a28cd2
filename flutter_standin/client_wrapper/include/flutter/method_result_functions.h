/*
 * Adapts three callables to the MethodResult interface, so an invoker can receive an outcome
 * without deriving a class. The base's public calls arrive at the protected overrides, which test
 * their function first, because calling an empty std::function throws std::bad_function_call.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "flutter/method_result.h"

namespace flutter {

template <typename T>
using ResultHandlerSuccess = std::function<void(const T* result)>;
template <typename T>
using ResultHandlerError = std::function<void(
    const std::string& error_code, const std::string& error_message, const T* error_details)>;
template <typename T>
using ResultHandlerNotImplemented = std::function<void()>;

// A MethodResult that hands each outcome to a function; an empty function ignores that outcome.
template <typename T = EncodableValue>
class MethodResultFunctions : public MethodResult<T> {
public:
    MethodResultFunctions(ResultHandlerSuccess<T> on_success, ResultHandlerError<T> on_error,
                          ResultHandlerNotImplemented<T> on_not_implemented)
        : on_success_(std::move(on_success)),
          on_error_(std::move(on_error)),
          on_not_implemented_(std::move(on_not_implemented)) {}

protected:
    // `result` is null after Success() without a value, so a handler tests it before reading.
    // Otherwise it points at the argument of Success, so a handler copies what it wants to keep.
    void SuccessInternal(const T* result) override {
        if (on_success_) {
            on_success_(result);
        }
    }

    void ErrorInternal(const std::string& error_code, const std::string& error_message,
                       const T* error_details) override {
        if (on_error_) {
            on_error_(error_code, error_message, error_details);
        }
    }

    void NotImplementedInternal() override {
        if (on_not_implemented_) {
            on_not_implemented_();
        }
    }

private:
    // The functions live as long as this object, and so must whatever they capture by reference.
    ResultHandlerSuccess<T> on_success_;
    ResultHandlerError<T> on_error_;
    ResultHandlerNotImplemented<T> on_not_implemented_;
};

}  // namespace flutter
