/*
 * Feeds one throttle a rising series of made-up times, so the test needs no waiting.
 */
#include "service/windows/event_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace helper::service {
namespace {

using namespace std::chrono_literals;

TEST(EventThrottle, AdmitsOneEventPerIntervalCountedFromTheLastOneAdmitted) {
    EventThrottle throttle(60s);
    const std::chrono::steady_clock::time_point start{1h};
    std::vector<bool> admitted;
    for (const auto at : {0s, 1s, 59s, 60s, 61s, 119s, 120s, 500s}) {
        admitted.push_back(throttle.admit(start + at));
    }
    // 60s is admitted because the gap equals the interval; 61s and 119s are then measured from 60s
    // and refused, and 120s is admitted.
    EXPECT_EQ(admitted, (std::vector<bool>{true, false, false, true, false, false, true, true}));
}

}  // namespace
}  // namespace helper::service
