#pragma once

#include <string>
#include <string_view>

namespace helper::caller {

// A name that another process chose (its image's file name), fit for one log line: UTF-8 with
// unpaired surrogates and control characters (a line feed would forge a log entry) replaced by
// U+FFFD, and cut after 255 UTF-16 units, the longest name a file system takes.
std::string loggable_name(std::u16string_view name);

}  // namespace helper::caller
