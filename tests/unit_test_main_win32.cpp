// The unit tests' entry under Wine. A test process there once hung after its last test, in its
// teardown, until ctest's time-out; the results are complete once RUN_ALL_TESTS returns, so the
// process ends at once instead of tearing down.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
