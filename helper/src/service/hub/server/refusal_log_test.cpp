/*
 * Checks when entries come out and how they are worded, by passing made-up time points instead of
 * waiting. One test walks a single log through a flood, a flush and later refusals; the other
 * feeds it hostile image names.
 */
#include "service/hub/server/refusal_log.h"

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

using namespace std::chrono_literals;
using caller::CallerVerdict;
using caller::CheckedCaller;

const auto start = RefusalLog::Clock::time_point() + 1h;

TEST(RefusalLog, WritesAtMostOneEntryAnIntervalWithTheCountAndTheLastCaller) {
    RefusalLog log(10s);
    EXPECT_EQ(log.refused(start, {CallerVerdict::other, 11, u"C:\\a\\first.exe"}),
              "Helper refused 1 caller; the last: process 11 (first.exe), a process that is not "
              "allowed");
    EXPECT_FALSE(log.due()) << "nothing held back";

    // Pids 12 to 1011 are 1000 refusals; the one at 9 s makes the 1001 that the flush reports.
    for (std::uint32_t pid = 12; pid < 1012; ++pid) {
        EXPECT_FALSE(log.refused(start + 1s, {CallerVerdict::other, pid, u"C:\\b\\flood.exe"}));
    }
    EXPECT_FALSE(log.refused(start + 9s, {CallerVerdict::core, 1012, u"C:\\v\\NimbrelCore.exe"}));
    ASSERT_TRUE(log.due());
    EXPECT_EQ(*log.due(), start + 10s);
    EXPECT_EQ(log.flush(start + 10s),
              "Helper refused 1001 callers; the last: process 1012 (NimbrelCore.exe), the Core");
    EXPECT_FALSE(log.due());
    // An empty flush leaves the time of the last entry at 10 s, which the next steps count from.
    EXPECT_FALSE(log.flush(start + 30s)) << "nothing left";

    // The interval counts from the last entry, the flushed one included.
    EXPECT_FALSE(log.refused(start + 15s, {CallerVerdict::unidentified, 0, u""}));
    // 20 s is exactly one interval after the flush at 10 s, which is enough: this refusal is
    // written at once, together with the one held back at 15 s.
    EXPECT_EQ(log.refused(start + 20s, {CallerVerdict::unidentified, 2000, u""}),
              "Helper refused 2 callers; the last: process 2000 (name unknown), an unidentified "
              "process");
    EXPECT_EQ(log.refused(start + 31s, {CallerVerdict::unidentified, 0, u""}),
              "Helper refused 1 caller; the last: no process found, an unidentified process");
}

TEST(RefusalLog, AnImageNameIsUntrustedText) {
    RefusalLog log;
    // The line feed, the carriage return and the unpaired surrogate each come out as U+FFFD (EF BF
    // BD), so the name cannot start a log line of its own.
    std::u16string name = u"C:\\x\\evil\nHelper started the Core\r\xD800.exe";
    const auto entry = log.refused(start, {CallerVerdict::other, 5, name});
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry,
              "Helper refused 1 caller; the last: process 5 (evil\xEF\xBF\xBDHelper started the "
              "Core\xEF\xBF\xBD\xEF\xBF\xBD.exe), a process that is not allowed");

    const std::u16string long_name(1000, u'a');
    const auto cut = log.refused(start + 1h, {CallerVerdict::other, 5, u"C:\\" + long_name});
    ASSERT_TRUE(cut);
    EXPECT_NE(cut->find("(" + std::string(255, 'a') + ")"), std::string::npos);
}

}  // namespace
}  // namespace helper::hub
