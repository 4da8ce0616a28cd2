/*
 * Builds error values and the text shown for Windows codes. A chain starts as one bare message and
 * grows outward as callers wrap it.
 */
#include "common/error_chain.h"

#include <utility>

namespace helper {

ErrorChain ErrorChain::from_message(std::string message) {
    return ErrorChain{std::move(message), {}};
}

ErrorChain ErrorChain::wrap(std::string context) && {
    ErrorChain outer{std::move(context), {}};
    // The old message goes in ahead of its own causes, which keeps the list ordered from the
    // outside in: wrapping "b" with cause "c" in "a" gives "a" with causes "b", "c".
    outer.causes.reserve(causes.size() + 1);
    outer.causes.push_back(std::move(message));
    for (auto& cause : causes) outer.causes.push_back(std::move(cause));
    return outer;
}

ErrorChain winapi_call_error(std::string system_text) {
    return ErrorChain{"IO error in winapi call", {std::move(system_text)}};
}

std::string render_system_error(std::uint32_t code, const std::string* system_text,
                                std::uint32_t lookup_error) {
    if (system_text == nullptr) {
        return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
               std::to_string(lookup_error) + ")";
    }
    // Only null takes the fallback; an empty text still renders, as " (os error 5)" for code 5.
    std::string text = *system_text;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n' || text.back() == '\v' || text.back() == '\f')) {
        text.pop_back();
    }
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace helper
