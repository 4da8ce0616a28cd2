#include "service/caller/untrusted_text.h"

#include "common/text.h"

namespace helper::caller {
namespace {

constexpr std::size_t max_name_units = 255;
constexpr char16_t replacement = u'\uFFFD';

bool is_control(char16_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::string loggable_name(std::u16string_view name) {
    std::u16string units(name.substr(0, max_name_units));
    for (auto& c : units) {
        if (is_control(c)) c = replacement;
    }
    return utf8_from_utf16(units);
}

}  // namespace helper::caller
