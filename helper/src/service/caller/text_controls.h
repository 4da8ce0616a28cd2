#pragma once

namespace helper::caller {

// A character that a log viewer does not draw as itself: a control (Cc: line feed, carriage
// return, NEL), a format character (Cf: the bidirectional controls, zero-width characters, tags)
// or a line or paragraph separator (Zl, Zp). Any of them lets a name that another process chose
// end a log line early, or reorder it, so that it reads as something the helper did not write.
bool is_text_control(char32_t c);

}  // namespace helper::caller
