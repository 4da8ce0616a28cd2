/*
 * Builds the failure text in one string: the message line first, then, if there are causes, a
 * blank line, a heading and the causes, each passed through one helper that indents its further
 * lines.
 */
#include "service/windows/error_report.h"

#include <string_view>

namespace helper::service {
namespace {

std::string cause_label(std::size_t index) {
    std::string number = std::to_string(index);
    // Index 10 becomes `   10: `, five places and two more, which is the indent of 7 passed for
    // numbered causes.
    if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
    return number + ": ";
}

// Further lines of a multi-line cause line up under the first line's text.
void append_cause(std::string& out, std::string_view first_prefix, std::size_t indent,
                  std::string_view cause) {
    const std::string continuation(indent, ' ');
    out += first_prefix;
    std::size_t start = 0;
    for (;;) {
        const std::size_t newline = cause.find('\n', start);
        if (newline == std::string_view::npos) {
            out += cause.substr(start);
            break;
        }
        // The newline is copied along, so a carriage return before it survives too.
        out += cause.substr(start, newline + 1 - start);
        out += continuation;
        start = newline + 1;
    }
    out += '\n';
}

}  // namespace

std::string render_error_report(const ErrorChain& error) {
    std::string out = "Error: " + error.message + "\n";
    if (error.causes.empty()) return out;
    out += "\nCaused by:\n";
    if (error.causes.size() == 1) {
        append_cause(out, "    ", 4, error.causes.front());
        return out;
    }
    for (std::size_t i = 0; i < error.causes.size(); ++i) {
        append_cause(out, cause_label(i), 7, error.causes[i]);
    }
    return out;
}

}  // namespace helper::service
