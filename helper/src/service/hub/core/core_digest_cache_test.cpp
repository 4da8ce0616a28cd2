/*
 * Checks that the digest cache answers only for the exact file state it was given, and that a
 * second store replaces the first entry.
 */
#include "service/hub/core/core_digest_cache.h"

#include <gtest/gtest.h>

namespace helper::hub {
namespace {

TEST(CoreDigestCache, AnyChangeOfTheFileStateMisses) {
    const CoreFileIdentity stored{7, 42, 1000, 5000, 6000};
    CoreDigestCache cache;
    EXPECT_FALSE(cache.find(stored));
    cache.store(stored, "digest");
    EXPECT_EQ(cache.find(stored), "digest");

    struct Case {
        const char* change;
        CoreFileIdentity identity;
    };
    // Each case differs from `stored` in one field by one, so a field left out of the comparison
    // would make its case fail.
    const Case cases[] = {
        {"another volume", {8, 42, 1000, 5000, 6000}},
        {"another file (replaced)", {7, 43, 1000, 5000, 6000}},
        {"another size", {7, 42, 1001, 5000, 6000}},
        {"written", {7, 42, 1000, 5001, 6000}},
        {"written with its write time put back", {7, 42, 1000, 5000, 6001}},
    };
    for (const auto& c : cases) EXPECT_FALSE(cache.find(c.identity)) << c.change;

    // Storing for the "written" state evicts the entry for `stored`, which misses from then on.
    cache.store(cases[3].identity, "new digest");
    EXPECT_EQ(cache.find(cases[3].identity), "new digest");
    EXPECT_FALSE(cache.find(stored)) << "one entry: the Core's current state";
}

}  // namespace
}  // namespace helper::hub
