// The helper's command-line splitter. Every byte other than blanks, quotes and backslashes reaches
// the arguments once and in order; the arguments, written out again by the standard quoting rules
// (the program path by its own), split back into the same arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/windows/command_line.h"
#include "service/windows/service_path_quoting.h"
#include "testing/fuzz_check.h"

namespace {

using helper::service::split_command_line;
using Arguments = std::vector<std::string>;

const std::string kModulePath = "C:\\from module\\helper.exe";

Arguments Split(std::string_view line) {
    return split_command_line(line, [] { return kModulePath; });
}

std::string WithoutSyntax(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '"' && c != '\\') out.push_back(c);
    }
    return out;
}

// The program path knows no escapes: it is quoted whole unless it holds a quote, and then it has
// no blank either (the quote would have ended a quoted path).
std::string QuotedProgramPath(const std::string& path) {
    if (path.find('"') != std::string::npos) return path;
    return '"' + path + '"';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const Arguments arguments = Split(line);
    FUZZ_CHECK(!arguments.empty());
    if (line.empty()) {
        FUZZ_CHECK(arguments == Arguments{kModulePath});
        return 0;
    }

    std::string kept;
    for (const auto& argument : arguments) kept += WithoutSyntax(argument);
    FUZZ_CHECK(kept == WithoutSyntax(line));

    FUZZ_CHECK(arguments.front().find('"') == std::string::npos ||
               arguments.front().find_first_of(" \t") == std::string::npos);
    std::string requoted = QuotedProgramPath(arguments.front());
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        requoted += ' ' + helper::service::quote_service_path(arguments[i]);
    }
    FUZZ_CHECK(Split(requoted) == arguments);
    return 0;
}
