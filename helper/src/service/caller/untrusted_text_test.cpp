/*
 * Checks loggable_name with one table of names and the UTF-8 expected for them. The expected text
 * is written with '~' as a visible mark, which logged() expands to the bytes of U+FFFD, so a row
 * shows at a glance how many replacements it wants.
 */
#include "service/caller/untrusted_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace helper::caller {
namespace {

// The expected UTF-8 with each '~' standing for one U+FFFD.
std::string logged(std::string_view text) {
    std::string out;
    // An input name with a real '~' cannot be expected through this function, as the mark is
    // expanded wherever it stands.
    for (const char c : text) {
        if (c == '~') {
            out += "\xEF\xBF\xBD";
        } else {
            out += c;
        }
    }
    return out;
}

TEST(LoggableName, EveryCharacterThatCouldBreakOrReorderALineBecomesOneReplacement) {
    struct Case {
        const char* what;
        std::u16string name;
        std::string logged;
    };
    // The unpaired surrogates are built from single units because a string literal cannot name a
    // surrogate. In the cut case the emoji's high half is unit 255 and its low half falls beyond
    // the cut, so the lone half becomes one replacement and "tail" is gone.
    const std::vector<Case> cases{
        {"Zl line separator", u"a\u2028b.exe", logged("a~b.exe")},
        {"Zp paragraph separator", u"a\u2029b.exe", logged("a~b.exe")},
        {"Cc next line", u"a\u0085b.exe", logged("a~b.exe")},
        {"Cc line feed, carriage return, tab, delete", u"a\nb\rc\td\u007F.exe",
         logged("a~b~c~d~.exe")},
        {"bidirectional embeddings and overrides", u"\u202A\u202B\u202C\u202D\u202Eexe.txt",
         logged("~~~~~exe.txt")},
        {"bidirectional isolates", u"\u2066\u2067\u2068\u2069x.exe", logged("~~~~x.exe")},
        {"other Cf: soft hyphen, letter mark, zero widths, word joiner, byte order mark",
         u"\u00AD\u061C\u200B\u200E\u2060\uFEFF.exe", logged("~~~~~~.exe")},
        {"Cf beyond the first plane, one replacement per character",
         u"x\U000E0041\U000E007F\U0001D173y.exe", logged("x~~~y.exe")},
        {"unpaired surrogates", std::u16string{0xD800, u'a', 0xDC00, u'.', 0xDBFF},
         logged("~a~.~")},
        {"kept: letters, spaces, symbols beside the ranges, other planes, U+FFFD",
         u"\u00E9 \u00A0\u00AC\u00AE\u2027\u202F\u2070\U0001F600\U000E0000\U000E0080\uFFFD.exe",
         logged("\xC3\xA9 \xC2\xA0\xC2\xAC\xC2\xAE\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xB0"
                "\xF0\x9F\x98\x80\xF3\xA0\x80\x80\xF3\xA0\x82\x80~.exe")},
        {"cut after 255 units, inside a pair", std::u16string(254, u'a') + u"\U0001F600tail",
         logged(std::string(254, 'a') + "~")},
        {"empty", u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loggable_name(c.name), c.logged) << c.what;
    }
}

}  // namespace
}  // namespace helper::caller
