/*
 * Runs CallerCheck from construction to verdicts against a fake system that records its calls. It
 * checks both the verdict for each image path and that the path resolutions made at construction
 * are the only ones.
 */
#include "service/caller/caller_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "service/caller/testing/fake_owner_system.h"

namespace helper::caller {
namespace {

using testing::FakeOwnerSystem;
using testing::loopback_endpoint;

const Ipv4Endpoint hub = loopback_endpoint(47890);
// Neither elevated nor an administrator, so the image path alone decides between installed_host
// and other.
const TokenFacts medium{medium_integrity, false, false, false};

// A caller's path may name a share, which Windows would sign in to as the machine account, or a
// server that answers as slowly as it likes: the check resolves the host's place once, at start,
// and never a caller's path, whatever it looks like.
TEST(CallerCheck, ResolvesTheHostsPlaceOnceAndNoCallersPath) {
    struct Caller {
        std::u16string_view image;
        CallerVerdict expected;
    };
    // The host's path has four parts. The second caller matches through the folder's short name;
    // the D: path also has four but fails on the first, and the last one has five, so its count
    // already rules it out.
    const Caller callers[] = {
        {u"C:\\Program Files\\Velmora\\tamsel.exe", CallerVerdict::installed_host},
        {u"C:\\PROGRA~1\\Velmora\\tamsel.exe", CallerVerdict::installed_host},
        {u"\\\\attacker\\share\\tool.exe", CallerVerdict::other},
        {u"\\\\?\\UNC\\attacker\\share\\tamsel.exe", CallerVerdict::other},
        {u"\\\\127.0.0.1@8080\\DavWWWRoot\\tamsel.exe", CallerVerdict::other},
        {u"\\\\.\\C:\\Program Files\\Velmora\\tamsel.exe", CallerVerdict::other},
        {u"\\\\?\\GLOBALROOT\\Device\\Mup\\attacker\\share\\tamsel.exe", CallerVerdict::other},
        {u"\\Device\\Mup\\attacker\\share\\tamsel.exe", CallerVerdict::other},
        {u"D:\\PROGRA~1\\Velmora\\tamsel.exe", CallerVerdict::other},
        {u"C:\\Users\\me\\TOOLS~1\\tamsel.exe", CallerVerdict::other},
    };
    auto owned = std::make_unique<FakeOwnerSystem>();
    // Ownership moves into the CallerCheck below; this reference stays usable while that object
    // lives.
    auto& system = *owned;
    system.add_short_path(u"C:\\Program Files\\Velmora\\", u"C:\\PROGRA~1\\Velmora\\");
    std::vector<ConnectionEnds> ends;
    // Distinct pids and ports give every caller its own row and process: index 2 gets pid 102 and
    // client port 50002.
    for (std::uint32_t i = 0; i < std::size(callers); ++i) {
        const std::uint32_t pid = 100 + i;
        const Ipv4Endpoint client = loopback_endpoint(static_cast<std::uint16_t>(50000 + i));
        system.add_process(pid, {std::u16string(callers[i].image), medium});
        system.add_row({client, hub, tcp_state_established, pid});
        ends.push_back({client, hub});
    }
    CallerCheck check(std::move(owned), u"C:\\Program Files\\Velmora\\helper\\helper.exe");
    // A copy, so calls recorded during the check do not change it.
    const std::vector<std::string> at_start = system.calls();

    const auto checked = check.check(ends);
    // Fatal on a mismatch, because the loop indexes callers by the result's positions.
    ASSERT_EQ(checked.size(), std::size(callers));
    for (std::size_t i = 0; i < checked.size(); ++i) {
        EXPECT_EQ(checked[i].verdict, callers[i].expected) << utf8_from_utf16(callers[i].image);
    }
    EXPECT_EQ(at_start,
              (std::vector<std::string>{"long_path C:\\Program Files\\Velmora\\helper\\helper.exe",
                                        "short_path C:\\Program Files\\Velmora\\"}));
    // Filtered by name, since the check may make other calls, such as reading the connection
    // table.
    std::vector<std::string> resolved;
    for (const auto& call : system.calls()) {
        if (call.starts_with("long_path") || call.starts_with("short_path"))
            resolved.push_back(call);
    }
    EXPECT_EQ(resolved, at_start) << "a caller's path was resolved";
}

}  // namespace
}  // namespace helper::caller
