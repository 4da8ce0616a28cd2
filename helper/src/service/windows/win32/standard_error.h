#pragma once

#include <string_view>

namespace helper::service {

// Writes UTF-8 text to standard error: as UTF-16 to a console, as UTF-8 bytes to a file or pipe.
// Without a usable standard error the text is dropped.
void write_standard_error(std::string_view text);

}  // namespace helper::service
