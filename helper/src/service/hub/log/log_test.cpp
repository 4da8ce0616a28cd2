/*
 * Checks eviction, joining, sharing of the joined string and appends from several threads. The
 * tests use the one log of the process, so what earlier tests left in it must be pushed out or not
 * matter to the expectations.
 */
#include "service/hub/log/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace helper::hub {
namespace {

// The log is process-wide: each test first fills it with entries of its own.
void append_numbered(int first, int last) {
    for (int i = first; i <= last; ++i) log_message("entry " + std::to_string(i));
}

std::vector<std::string> numbered(int first, int last) {
    std::vector<std::string> entries;
    for (int i = first; i <= last; ++i) entries.push_back("entry " + std::to_string(i));
    return entries;
}

TEST(Log, KeepsTheNewestHundredOldestFirst) {
    // With a capacity of 100, 101 appends push out entry 1 and leave 2 to 101; 250 leave 151 to
    // 250.
    for (const auto& [appended, oldest_kept] : {std::pair{101, 2}, std::pair{250, 151}}) {
        append_numbered(1, appended);
        EXPECT_EQ(snapshot_logs(), numbered(oldest_kept, appended)) << appended << " appends";
    }
}

TEST(Log, JoinsWithOneLineFeedBetweenEntriesAndKeepsEmptyOnes) {
    // 97 entries and the three below make exactly 100, so nothing from earlier tests remains and
    // entry 1 is still the first.
    append_numbered(1, 97);
    log_message("a");
    log_message("");
    log_message("b");
    const std::string joined = *joined_logs();
    EXPECT_TRUE(joined.ends_with("entry 97\na\n\nb")) << joined.substr(joined.size() - 20);
    EXPECT_TRUE(joined.starts_with("entry 1\n"));
}

TEST(Log, RepliesShareOneSnapshotUntilTheNextAppend) {
    log_message("before");
    const auto first = joined_logs();
    // Compares the pointers, not the texts: the very same string has to come back.
    EXPECT_EQ(joined_logs(), first) << "an unchanged log is joined again";
    log_message("after");
    const auto second = joined_logs();
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->ends_with("before\nafter"));
    EXPECT_TRUE(first->ends_with("before")) << "a snapshot in flight changed under its reply";
}

TEST(Log, ConcurrentAppendsNeverExceedTheCapacity) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            // Four writers append 2000 entries in all, of which 100 remain.
            for (int i = 0; i < 500; ++i) log_message(std::to_string(t) + ":" + std::to_string(i));
        });
    }
    for (auto& writer : writers) writer.join();
    const auto entries = snapshot_logs();
    ASSERT_EQ(entries.size(), log_capacity);
    // Each writer's own entries stay in the order it appended them.
    std::vector<int> last_seen(4, -1);
    for (const auto& entry : entries) {
        // An entry such as "3:417" gives writer 3 and index 417; writers have a single digit, so
        // the index starts at position 2.
        const int writer = entry[0] - '0';
        const int index = std::stoi(entry.substr(2));
        // Writers may interleave freely, and one may have no entry left, so only the order within
        // a writer is checked.
        EXPECT_GT(index, last_seen[writer]);
        last_seen[writer] = index;
    }
}

}  // namespace
}  // namespace helper::hub
