#pragma once

#include <string>
#include <string_view>

namespace helper::service {

// The image path as the service manager should see it: unchanged when it is non-empty and free of
// blanks and quotes, otherwise quoted so that it reads back as one argument. Works on the
// caller's own code units, so a UTF-16 path is quoted without conversion.
std::string quote_service_path(std::string_view path);
std::wstring quote_service_path(std::wstring_view path);
std::u16string quote_service_path(std::u16string_view path);

}  // namespace helper::service
