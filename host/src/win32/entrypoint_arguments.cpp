/*
 * Splits the command line with CommandLineToArgvW, drops the program name and converts the rest to
 * UTF-8.
 */
#include "win32/entrypoint_arguments.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

#include "win32/utf16_to_utf8.h"

namespace {

struct LocalFreeDeleter {
    // CommandLineToArgvW returns the pointer array and its strings as one block, so a single
    // LocalFree releases both.
    void operator()(wchar_t** memory) const { LocalFree(memory); }
};

}  // namespace

std::vector<std::string> CollectEntrypointArguments() {
    return EntrypointArgumentsFromCommandLine(GetCommandLineW());
}

std::vector<std::string> EntrypointArgumentsFromCommandLine(const wchar_t* command_line) {
    int count = 0;
    std::unique_ptr<wchar_t*, LocalFreeDeleter> arguments(CommandLineToArgvW(command_line, &count));
    if (!arguments) {
        return {};
    }
    std::vector<std::string> converted;
    // Index 0 is the program name; with the name alone, count is 1 and the result is empty.
    for (int i = 1; i < count; ++i) {
        converted.push_back(Utf16ToUtf8(arguments.get()[i]));
    }
    return converted;
}
