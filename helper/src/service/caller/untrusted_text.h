#pragma once

#include <string>
#include <string_view>

namespace helper::caller {

// A name that another process chose (its image's file name), fit for one log line: UTF-8 in which
// every character that could end the line or reorder it (is_text_control: controls, format
// characters such as the bidirectional controls, line and paragraph separators) and every
// unpaired surrogate is one U+FFFD, cut after 255 UTF-16 units, the longest name a file system
// takes.
std::string loggable_name(std::u16string_view name);

}  // namespace helper::caller
