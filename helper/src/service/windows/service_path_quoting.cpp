/*
 * Quotes a service image path in the Windows argument style, with one template behind the narrow,
 * wide and UTF-16 overloads. A first scan decides whether quotes are needed, and a second pass
 * copies the path while counting backslashes.
 */
#include "service/windows/service_path_quoting.h"

#include <cstddef>

namespace helper::service {
namespace {

template <class Char>
bool needs_quotes(std::basic_string_view<Char> path) {
    if (path.empty()) return true;
    for (const Char c : path) {
        if (c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') ||
            c == Char('"')) {
            return true;
        }
    }
    return false;
}

template <class Char>
std::basic_string<Char> quote(std::basic_string_view<Char> path) {
    if (!needs_quotes(path)) return std::basic_string<Char>(path);
    std::basic_string<Char> out;
    out.reserve(path.size() + 2);
    out.push_back(Char('"'));
    std::size_t backslashes = 0;
    for (const Char c : path) {
        if (c == Char('\\')) {
            ++backslashes;
        } else {
            // Backslashes only escape when a quote follows: double them there.
            if (c == Char('"')) out.append(backslashes + 1, Char('\\'));
            backslashes = 0;
        }
        out.push_back(c);
    }
    // These backslashes stand before the closing quote, so the run is added a second time: `a b\`
    // becomes `"a b\\"`. A single one would escape that quote and leave the argument open.
    out.append(backslashes, Char('\\'));
    out.push_back(Char('"'));
    return out;
}

}  // namespace

std::string quote_service_path(std::string_view path) { return quote(path); }
std::wstring quote_service_path(std::wstring_view path) { return quote(path); }
std::u16string quote_service_path(std::u16string_view path) { return quote(path); }

}  // namespace helper::service
