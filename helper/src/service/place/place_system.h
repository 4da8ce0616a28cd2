#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/call_result.h"
#include "service/place/place_facts.h"

namespace helper::place {

// The system calls that tell what a place is. The Windows implementation forwards to kernel32 and
// advapi32; tests substitute a scripted one, since Wine keeps no access lists.
class PlaceSystem {
public:
    virtual ~PlaceSystem() = default;

    // `path` made full, without a `\\?\` prefix and with the long name of every part that exists.
    virtual std::u16string full_path(std::u16string_view path) = 0;
    // The drive of a root ("C:\"): its type and what its letter names.
    virtual CallResult<DriveFacts> drive(std::u16string_view root) = 0;
    // A file or folder opened without following a link, and what that handle shows.
    virtual CallResult<ElementFacts> element(std::u16string_view path) = 0;
    // Under Wine, which keeps no owners: the account the helper runs as, which stands for
    // Administrators there. Empty on Windows.
    virtual std::string stand_in_for_administrators() = 0;

    // For the report: an account's name, or its SID when the system does not know it.
    virtual std::string account_name(std::string_view sid) = 0;
    virtual bool same_path(std::u16string_view a, std::u16string_view b) = 0;
    // The text of a Windows error code: the system's message, then " (os error N)".
    virtual std::string describe_error(std::uint32_t code) = 0;
};

}  // namespace helper::place
