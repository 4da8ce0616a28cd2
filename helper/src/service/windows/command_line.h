#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_chain.h"

namespace helper::service {

// Splits a process command line the way CommandLineToArgvW does. The line is UTF-8 (converted
// lossily from the UTF-16 original): every character the rules look at is ASCII, so splitting the
// UTF-8 form gives the same arguments. An empty line yields the executable's path alone.
std::vector<std::string> split_command_line(std::string_view line,
                                            const std::function<std::string()>& executable_path);

enum class HelperMode { service, install, uninstall };

// Chooses the mode from the arguments (the first is the program path).
Result<HelperMode> helper_mode_from_arguments(std::span<const std::string> arguments);

}  // namespace helper::service
