/*
 * Pins down which pipe addresses and session ids are accepted and how digests compare. Addresses
 * are built from one good prefix and one good id, with mostly a single defect each, so a failure
 * points at the rule that broke.
 */
#include "service/hub/core/core_identity.h"

#include <gtest/gtest.h>

#include <string>

namespace helper::hub {
namespace {

const std::string hex32 = "0123456789abcdef0123456789abcdef";
// Spelled out instead of using core_pipe_prefix, so that a change to that constant fails here.
const std::string prefix = "\\\\.\\pipe\\NimbrelCore_";

TEST(CoreIdentity, PipeAddress) {
    struct Case {
        std::string address;
        bool valid;
    };
    const Case cases[] = {
        {prefix + hex32, true},
        {prefix + "0123456789ABCDEF0123456789ABCDEF", false},
        {prefix + hex32.substr(1), false},  // 52 characters
        {prefix + hex32 + "0", false},      // 54 characters
        {"\\\\.\\pipe\\nimbrelcore_" + hex32, false},
        {"\\\\.\\PIPE\\NimbrelCore_" + hex32, false},
        {"//./pipe/NimbrelCore_" + hex32, false},
        {prefix + hex32.substr(0, 31) + "g", false},
        {"", false},
        {prefix, false},
    };
    // The prefix has 21 characters and the id 32, which makes 53; the cases one shorter and one
    // longer rely on this.
    EXPECT_EQ((prefix + hex32).size(), 53u);
    for (const auto& c : cases) EXPECT_EQ(is_valid_pipe_address(c.address), c.valid) << c.address;
}

TEST(CoreIdentity, SessionId) {
    EXPECT_TRUE(is_valid_session_id(hex32));
    EXPECT_FALSE(is_valid_session_id(hex32.substr(1)));
    EXPECT_FALSE(is_valid_session_id(hex32 + "a"));
    EXPECT_FALSE(is_valid_session_id("0123456789ABCDEF0123456789abcdef"));
    // 31 digits and a space have the right length, so only the digit check can refuse this.
    EXPECT_FALSE(is_valid_session_id(std::string(31, 'a') + " "));
    EXPECT_FALSE(is_valid_session_id(""));
}

TEST(CoreIdentity, DigestIgnoresAsciiCaseButNotLength) {
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(digest_matches(digest, digest));
    EXPECT_TRUE(digest_matches(upper, digest));
    EXPECT_FALSE(digest_matches(digest.substr(0, 63), digest));
    EXPECT_FALSE(digest_matches("", digest));
    // The digest ends in d, so this one has the full 64 characters and differs in the last alone.
    EXPECT_FALSE(digest_matches(digest.substr(0, 63) + "e", digest));
}

}  // namespace
}  // namespace helper::hub
