#pragma once

#include <memory>
#include <string>

#include "flutter/encodable_value.h"

namespace flutter {

// A method invocation on a channel: a name and optional arguments.
template <typename T = EncodableValue>
class MethodCall {
public:
    MethodCall(const std::string& method_name, std::unique_ptr<T> arguments)
        : method_name_(method_name), arguments_(std::move(arguments)) {}

    MethodCall(const MethodCall&) = delete;
    MethodCall& operator=(const MethodCall&) = delete;

    const std::string& method_name() const { return method_name_; }
    // Null when the call has no arguments.
    const T* arguments() const { return arguments_.get(); }

private:
    std::string method_name_;
    std::unique_ptr<T> arguments_;
};

}  // namespace flutter
