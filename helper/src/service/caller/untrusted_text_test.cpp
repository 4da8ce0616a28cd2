#include "service/caller/untrusted_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace helper::caller {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

std::string replaced(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += fffd;
    return text;
}

TEST(LoggableName, EveryCharacterThatCouldBreakOrReorderALineBecomesOneReplacement) {
    struct Case {
        const char* what;
        std::u16string name;
        std::string logged;
    };
    const std::vector<Case> cases{
        {"Zl line separator", u"a\u2028b.exe", "a" + fffd + "b.exe"},
        {"Zp paragraph separator", u"a\u2029b.exe", "a" + fffd + "b.exe"},
        {"Cc next line", u"a\u0085b.exe", "a" + fffd + "b.exe"},
        {"Cc line feed, carriage return, tab, delete", u"a\nb\rc\td\u007F.exe",
         "a" + fffd + "b" + fffd + "c" + fffd + "d" + fffd + ".exe"},
        {"bidirectional embeddings and overrides", u"\u202A\u202B\u202C\u202D\u202Eexe.txt",
         replaced(5) + "exe.txt"},
        {"bidirectional isolates", u"\u2066\u2067\u2068\u2069x.exe", replaced(4) + "x.exe"},
        {"other Cf: soft hyphen, letter mark, zero widths, word joiner, byte order mark",
         u"\u00AD\u061C\u200B\u200E\u2060\uFEFF.exe", replaced(6) + ".exe"},
        {"Cf beyond the first plane, one replacement per character",
         u"x\U000E0041\U000E007F\U0001D173y.exe", "x" + replaced(3) + "y.exe"},
        {"unpaired surrogates", std::u16string{0xD800, u'a', 0xDC00, u'.', 0xDBFF},
         fffd + "a" + fffd + "." + fffd},
        {"kept: letters, spaces, symbols beside the ranges, other planes, U+FFFD",
         u"\u00E9 \u00A0\u00AC\u00AE\u2027\u202F\u2070\U0001F600\U000E0000\U000E0080\uFFFD.exe",
         "\xC3\xA9 \xC2\xA0\xC2\xAC\xC2\xAE\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xB0\xF0\x9F\x98\x80"
         "\xF3\xA0\x80\x80\xF3\xA0\x82\x80" +
             fffd + ".exe"},
        {"cut after 255 units, inside a pair", std::u16string(254, u'a') + u"\U0001F600tail",
         std::string(254, 'a') + fffd},
        {"empty", u"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loggable_name(c.name), c.logged) << c.what;
    }
}

}  // namespace
}  // namespace helper::caller
