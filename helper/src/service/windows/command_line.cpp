#include "service/windows/command_line.h"

#include <cstddef>

namespace helper::service {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The program path has rules of its own: a leading quote runs to the next quote, with no
// escapes; otherwise it runs to the first blank.
std::string take_program_path(std::string_view line, std::size_t& i) {
    std::string path;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') path.push_back(line[i++]);
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !is_blank(line[i])) path.push_back(line[i++]);
    }
    return path;
}

// Splits what follows the program path. Backslashes are literal except before a double quote:
// 2n of them and a quote give n backslashes and toggle quoting, 2n+1 give n backslashes and a
// literal quote. Inside quotes, every third consecutive quote is a literal one.
void split_arguments(std::string_view line, std::size_t i, std::vector<std::string>& out) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) return;

    std::string current;
    int quotes = 0;
    std::size_t backslashes = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (is_blank(c) && quotes == 0) {
            out.push_back(std::move(current));
            current.clear();
            backslashes = 0;
            while (i < line.size() && is_blank(line[i])) ++i;
            if (i == line.size()) return;
        } else if (c == '\\') {
            current.push_back(c);
            ++backslashes;
            ++i;
        } else if (c == '"') {
            if (backslashes % 2 == 0) {
                current.resize(current.size() - backslashes / 2);
                ++quotes;
            } else {
                current.resize(current.size() - backslashes / 2 - 1);
                current.push_back('"');
            }
            backslashes = 0;
            ++i;
            for (; i < line.size() && line[i] == '"'; ++i) {
                if (++quotes == 3) {
                    current.push_back('"');
                    quotes = 0;
                }
            }
            if (quotes == 2) quotes = 0;
        } else {
            current.push_back(c);
            backslashes = 0;
            ++i;
        }
    }
    out.push_back(std::move(current));
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line,
                                            const std::function<std::string()>& executable_path) {
    if (line.empty()) return {executable_path()};
    std::vector<std::string> arguments;
    std::size_t i = 0;
    arguments.push_back(take_program_path(line, i));
    split_arguments(line, i, arguments);
    return arguments;
}

Result<HelperMode> helper_mode_from_arguments(std::span<const std::string> arguments) {
    if (arguments.size() <= 1) return HelperMode::service;
    const std::string& word = arguments[1];
    HelperMode mode;
    if (word == "install") {
        mode = HelperMode::install;
    } else if (word == "uninstall") {
        mode = HelperMode::uninstall;
    } else {
        return fail("unknown helper command: " + word);
    }
    if (arguments.size() > 2) return fail("helper accepts at most one command");
    return mode;
}

}  // namespace helper::service
