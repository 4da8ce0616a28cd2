/*
 * Checks the number-to-state conversion together with the state names, for the seven valid numbers
 * and for numbers outside them.
 */
#include "service/windows/service_state.h"

#include <gtest/gtest.h>

namespace helper::service {
namespace {

TEST(ServiceState, NamesOfEveryValidValue) {
    const std::pair<std::uint32_t, std::string_view> names[] = {
        {1, "Stopped"},         {2, "StartPending"}, {3, "StopPending"}, {4, "Running"},
        {5, "ContinuePending"}, {6, "PausePending"}, {7, "Paused"},
    };
    for (const auto& [value, name] : names) {
        const auto state = service_state_from_value(value);
        // Stops the test here on an error, since the next line dereferences the result.
        ASSERT_TRUE(state) << value;
        EXPECT_EQ(service_state_name(*state), name);
    }
}

TEST(ServiceState, ValuesOutsideTheRangeAreTheInvalidStateError) {
    // 0 and 8 lie just outside the range; 4294967295 is the largest 32-bit value.
    for (const std::uint32_t value : {0u, 8u, 4294967295u}) {
        EXPECT_EQ(service_state_from_value(value).error(),
                  (ErrorChain{
                      "invalid service status value",
                      {"invalid unsigned integer for the target type: " + std::to_string(value)}}));
    }
}

}  // namespace
}  // namespace helper::service
