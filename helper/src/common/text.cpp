/*
 * Converts between UTF-8 and UTF-16 and does ASCII-only case folding and hex output. Both readers
 * of UTF-8 go through one decoder that yields code points and moves the caller's index, so repair
 * and conversion agree on what is ill-formed. Bad input never fails a call: it turns into U+FFFD
 * in the output.
 */
#include "common/text.h"

#include <cstdint>

namespace helper {
namespace {

constexpr char32_t replacement = 0xFFFD;

// Expects a Unicode scalar value and does no checking itself; callers replace lone surrogates
// first. The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one code point at `i`; on an ill-formed sequence returns U+FFFD and advances past the
// maximal subpart only (at least one byte).
char32_t decode_utf8(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    // The caller must ensure that `i` is inside `s`, as this first read is unchecked.
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // These bounds apply to the second byte only. After E0 or F0 the raised lower bound rejects
    // overlong forms; after ED the reduced upper bound rejects surrogates, and after F4 it rejects
    // values above U+10FFFF.
    std::uint8_t lower = 0x80;
    std::uint8_t upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF can't start a sequence, so each is
        // consumed alone.
        ++i;
        return replacement;
    }
    std::size_t k = i + 1;
    for (std::size_t n = 1; n < length; ++n, ++k) {
        if (k >= s.size()) {
            i = k;
            return replacement;
        }
        const std::uint8_t b = byte(k);
        const std::uint8_t lo = n == 1 ? lower : 0x80;
        const std::uint8_t hi = n == 1 ? upper : 0xBF;
        if (b < lo || b > hi) {
            // The offending byte stays unread because it may start a valid character: in E2 82 78
            // the index stops at 78, which then decodes as "x".
            i = k;
            return replacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i = k;
    return cp;
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are the common case.
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            out.push_back(bytes[i++]);
            continue;
        }
        append_utf8(out, decode_utf8(bytes, i));
    }
    return out;
}

std::string utf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // Each half holds ten bits of the offset from 0x10000: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = U+1F600. The extra increment skips the low half, which would
            // otherwise be read again as unpaired.
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = replacement;
        }
        append_utf8(out, u);
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char32_t cp = decode_utf8(bytes, i);
        if (cp >= 0x10000) {
            // The reverse split: U+1F600 leaves 0xF600, whose top ten bits 0x3D give D83D and low
            // ten bits 0x200 give DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

namespace {

// Independent of the locale, and bytes from 0x80 up pass through whether char is signed or not.
char ascii_lower_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    for (auto& c : lowered) c = ascii_lower_char(c);
    return lowered;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Equal lengths also keep the index valid for `b` in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
    }
    return true;
}

}  // namespace helper
