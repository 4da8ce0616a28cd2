#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace helper {

// A failure as a value: the outermost message, then its causes from the outermost inward.
// A failing step wraps the lower error in a short lower-case message naming the step.
struct ErrorChain {
    std::string message;
    std::vector<std::string> causes;

    static ErrorChain from_message(std::string message);

    // This error becomes the first cause of a new error whose message is `context`.
    ErrorChain wrap(std::string context) &&;

    bool operator==(const ErrorChain&) const = default;
};

template <class T = void>
using Result = std::expected<T, ErrorChain>;

inline std::unexpected<ErrorChain> fail(std::string message) {
    return std::unexpected(ErrorChain::from_message(std::move(message)));
}

// A failed Windows call: "IO error in winapi call", caused by the system's text for the code
// (render_system_error). The step that made the call wraps it with its own message.
ErrorChain winapi_call_error(std::string system_text);

// The rendering of a Windows error code: the system's text for the code with its trailing white
// space removed, then " (os error N)". Without a system text the fallback names the code and the
// error that the message lookup itself failed with.
std::string render_system_error(std::uint32_t code, const std::string* system_text,
                                std::uint32_t lookup_error);

}  // namespace helper
