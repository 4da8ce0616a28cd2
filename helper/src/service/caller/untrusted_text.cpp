/*
 * Turns a UTF-16 name into UTF-8 for a log line in one pass: the name is cut first, unwanted
 * characters are swapped while still in UTF-16, and the result is converted once at the end.
 */
#include "service/caller/untrusted_text.h"

#include "common/text.h"
#include "service/caller/text_controls.h"

namespace helper::caller {
namespace {

constexpr std::size_t max_name_units = 255;
constexpr char16_t replacement = u'\uFFFD';

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string loggable_name(std::u16string_view name) {
    const std::u16string_view kept = name.substr(0, max_name_units);
    std::u16string units;
    units.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const char16_t unit = kept[i];
        // Tags and other format characters lie beyond the first plane too.
        if (is_high_surrogate(unit) && i + 1 < kept.size() && is_low_surrogate(kept[i + 1])) {
            // For example, 0xDB40 0xDC41 gives 0x10000 + (0x340 << 10) + 0x41 = 0xE0041, a tag
            // character, so the two units become one replacement.
            const char32_t c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (kept[i + 1] - 0xDC00);
            if (is_text_control(c)) {
                units.push_back(replacement);
            } else {
                units.append(kept.substr(i, 2));
            }
            ++i;
        } else {
            // An unpaired surrogate passes here; the conversion replaces it.
            units.push_back(is_text_control(unit) ? replacement : unit);
        }
    }
    return utf8_from_utf16(units);
}

}  // namespace helper::caller
