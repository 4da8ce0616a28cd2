#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace helper::hub {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as the WHATWG URL standard parses it: pieces split at '&'
// (empty ones skipped), key and value split at the first '=', '+' read as a blank, valid %XX
// decoded, and invalid UTF-8 replaced by U+FFFD. Pairs keep their order, duplicates included.
FormPairs parse_form_urlencoded(std::string_view input);

}  // namespace helper::hub
