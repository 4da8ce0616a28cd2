#include "service/windows/service_path_quoting.h"

#include <gtest/gtest.h>

namespace helper::service {
namespace {

TEST(ServicePathQuoting, QuotesOnlyWhenNeeded) {
    struct Case {
        std::string_view path;
        std::string_view expected;
    };
    const Case cases[] = {
        {"C:\\Nimbrel\\helper.exe", "C:\\Nimbrel\\helper.exe"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"", "\"\""},
        {"C:\\Program Files\\helper.exe", "\"C:\\Program Files\\helper.exe\""},
        {"a\tb", "\"a\tb\""},
        {"a\nb", "\"a\nb\""},
        {"a\vb", "\"a\vb\""},
        // Backslashes are doubled only where a quote follows, including the closing one.
        {"C:\\My Dir\\", "\"C:\\My Dir\\\\\""},
        {"a b\\\\", "\"a b\\\\\\\\\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\b c", "\"a\\b c\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_service_path(c.path), c.expected) << c.path;
    }
}

TEST(ServicePathQuoting, WideFormsKeepEveryCodeUnit) {
    // A lone surrogate survives: the UTF-16 path is quoted without any conversion.
    const std::u16string path = u"C:\\Dossier \xD801\\helper.exe";
    EXPECT_EQ(quote_service_path(std::u16string_view(path)), u"\"" + path + u"\"");
    EXPECT_EQ(quote_service_path(std::wstring_view(L"C:\\a b\\")), L"\"C:\\a b\\\\\"");
}

}  // namespace
}  // namespace helper::service
