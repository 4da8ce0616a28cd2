#pragma once

#include <cstdint>
#include <string>

namespace helper::caller {

// Mandatory integrity levels, the last sub-authority of a token's label (the SDK's
// SECURITY_MANDATORY_*_RID, pinned in win32/windows_owner_system.cpp).
inline constexpr std::uint32_t low_integrity = 0x1000;
inline constexpr std::uint32_t medium_integrity = 0x2000;
inline constexpr std::uint32_t high_integrity = 0x3000;
inline constexpr std::uint32_t system_integrity = 0x4000;

// What a process's access token says about who runs it.
struct TokenFacts {
    std::uint32_t integrity_level = 0;
    bool elevated = false;
    bool administrators_member = false;  // BUILTIN\Administrators enabled, not deny-only
    bool local_system = false;           // the token's user is LocalSystem

    bool operator==(const TokenFacts&) const = default;
};

// How far the look-up of a connection's process got.
enum class OwnerLookup {
    found,    // the process was opened and the table still named it afterwards
    missing,  // no row for the connection, or a row without an owner
    raced,    // the row changed owner or vanished while the process was being opened
    gone,     // the client's socket is gone (closed, reset): nobody is left to answer
    failed,   // a system call failed (the process may have exited)
};

// Everything the decision about a caller rests on; the image and the token only once `found`.
struct CallerFacts {
    OwnerLookup lookup = OwnerLookup::failed;
    std::uint32_t pid = 0;
    std::u16string image_path;  // full path, as the system reports the process's image
    TokenFacts token;
};

}  // namespace helper::caller
