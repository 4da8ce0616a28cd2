/*
 * Feeds handmade facts to decide_caller and compares the verdicts, with no process or table
 * look-up involved. The cases pin the order of the tests inside it as much as the tests
 * themselves, since many facts would satisfy more than one rule. The second test covers a helper
 * that knows no host.
 */
#include "service/caller/caller_decision.h"

#include <gtest/gtest.h>

#include <string>

#include "service/caller/testing/fake_owner_system.h"

namespace helper::caller {
namespace {

constexpr std::u16string_view host = u"C:\\Program Files\\Velmora\\tamsel.exe";
// The two forms differ in one folder, as they do when the other parts have no separate short name.
const InstalledHost installed{std::u16string(host), u"C:\\PROGRA~1\\Velmora\\tamsel.exe"};

// The flags are, in order, elevated, member of Administrators and LocalSystem.
TokenFacts user_token(std::uint32_t level) { return {level, false, false, false}; }
// Membership stays true whatever the elevation and level, so a case can lower the level and keep
// the group.
TokenFacts admin_token(bool elevated, std::uint32_t level) {
    return {level, elevated, true, false};
}
// LocalSystem also counts as elevated and as an administrator here, so a verdict of local_system
// shows that it was tested before administrator.
TokenFacts system_token(std::uint32_t level) { return {level, true, true, true}; }

// A completed look-up; the fixed pid plays no part in the decision.
CallerFacts found(std::u16string image, TokenFacts token) {
    return {OwnerLookup::found, 1234, std::move(image), token};
}

struct Case {
    const char* name;
    CallerFacts facts;
    CallerVerdict expected;
};

TEST(DecideCaller, AllowsTheInstalledHostAndElevatedAdministratorsOnly) {
    // Several cases hold only because of the order of the rules. The Core's name wins over an
    // elevated administrator's token, so that case gives core. LocalSystem at low integrity
    // (0x1000) falls below high (0x3000) before its user is looked at, so it gives other. A failed
    // look-up gives unidentified even with the host's path and a medium token, because the look-up
    // is tested first.
    const Case cases[] = {
        {"the host at medium integrity", found(std::u16string(host), user_token(medium_integrity)),
         CallerVerdict::installed_host},
        {"the host elevated", found(std::u16string(host), admin_token(true, high_integrity)),
         CallerVerdict::installed_host},
        {"the host in other letter case",
         found(u"c:\\PROGRAM FILES\\velmora\\TAMSEL.EXE", user_token(medium_integrity)),
         CallerVerdict::installed_host},
        {"the host at low integrity", found(std::u16string(host), user_token(low_integrity)),
         CallerVerdict::other},
        {"a tamsel.exe elsewhere",
         found(u"C:\\Users\\me\\Downloads\\tamsel.exe", user_token(medium_integrity)),
         CallerVerdict::other},
        {"a host path with more after it",
         found(u"C:\\Program Files\\Velmora\\tamsel.exe.exe", user_token(medium_integrity)),
         CallerVerdict::other},
        {"another program of the user",
         found(u"C:\\Windows\\System32\\curl.exe", user_token(medium_integrity)),
         CallerVerdict::other},
        {"an administrator who has not elevated",
         found(u"C:\\Windows\\System32\\curl.exe", {medium_integrity, false, false, false}),
         CallerVerdict::other},
        {"an elevated administrator",
         found(u"C:\\Windows\\System32\\curl.exe", admin_token(true, high_integrity)),
         CallerVerdict::administrator},
        {"elevated but not in Administrators",
         found(u"C:\\Tools\\x.exe", {high_integrity, true, false, false}), CallerVerdict::other},
        {"an elevated administrator's sandbox at low integrity",
         found(u"C:\\Browser\\browser.exe", admin_token(true, low_integrity)),
         CallerVerdict::other},
        {"LocalSystem, whose token is also an elevated administrator's",
         found(u"C:\\Windows\\System32\\svchost.exe", system_token(system_integrity)),
         CallerVerdict::local_system},
        {"LocalSystem lowered to low integrity",
         found(u"C:\\Windows\\System32\\svchost.exe", system_token(low_integrity)),
         CallerVerdict::other},
        {"the Core, which runs as LocalSystem",
         found(u"C:\\Program Files\\Velmora\\helper\\NimbrelCore.exe",
               system_token(system_integrity)),
         CallerVerdict::core},
        {"anything named like the Core",
         found(u"C:\\Users\\me\\nimbrelcore.EXE", admin_token(true, high_integrity)),
         CallerVerdict::core},
        {"no row for the connection",
         {OwnerLookup::missing, 0, {}, {}},
         CallerVerdict::unidentified},
        {"the PID changed between the reads",
         {OwnerLookup::raced, 1234, {}, system_token(system_integrity)},
         CallerVerdict::unidentified},
        {"a failed look-up (the process exited)",
         {OwnerLookup::failed, 1234, {}, {}},
         CallerVerdict::unidentified},
        {"a failed look-up that read the host's path first",
         {OwnerLookup::failed, 1234, std::u16string(host), user_token(medium_integrity)},
         CallerVerdict::unidentified},
    };
    // Used for its name comparison alone; no rows or processes are added.
    testing::FakeOwnerSystem paths;
    const SamePath same_path = [&](auto a, auto b) { return paths.same_path(a, b); };
    for (const auto& c : cases) {
        const auto verdict = decide_caller(c.facts, installed, same_path);
        EXPECT_EQ(verdict, c.expected) << c.name << ": " << describe(verdict);
        // The expected permission is derived from the expected verdict, so each case also checks
        // is_allowed: true for installed_host and administrator, false for the other four.
        EXPECT_EQ(is_allowed(verdict), c.expected == CallerVerdict::installed_host ||
                                           c.expected == CallerVerdict::administrator)
            << c.name;
    }
}

// An empty InstalledHost is what locate_installed_host returns when it finds no host, and it must
// match no image.
TEST(DecideCaller, WithoutAHostPathOnlyAdministratorsAreAllowed) {
    testing::FakeOwnerSystem paths;
    const SamePath same_path = [&](auto a, auto b) { return paths.same_path(a, b); };
    // Empty image and empty host path would each split into one empty part and could match;
    // names_installed_host returns false before comparing. Medium integrity then ends in other.
    EXPECT_EQ(decide_caller(found(u"", user_token(medium_integrity)), {}, same_path),
              CallerVerdict::other);
    EXPECT_EQ(decide_caller(found(u"C:\\x.exe", admin_token(true, high_integrity)), {}, same_path),
              CallerVerdict::administrator);
}

}  // namespace
}  // namespace helper::caller
