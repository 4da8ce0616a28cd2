// Properties the fuzz targets assert.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz_testing {

[[noreturn]] inline void PropertyFailed(const char* property, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, property);
    std::abort();
}

}  // namespace fuzz_testing

// Unlike assert it holds in every build type, and the report names the property that broke; the
// abort makes libFuzzer keep the input as a crash.
#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) fuzz_testing::PropertyFailed(#condition, __FILE__, __LINE__); \
    } while (false)
