/*
 * Validates session ids and pipe addresses by exact form, and compares digests without regard to
 * ASCII case.
 */
#include "service/hub/core/core_identity.h"

#include <algorithm>

#include "common/text.h"

namespace helper::hub {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_valid_session_id(std::string_view session_id) {
    return session_id.size() == 32 &&
           std::all_of(session_id.begin(), session_id.end(), is_lower_hex);
}

bool is_valid_pipe_address(std::string_view address) {
    // The prefix test must come first: substr throws when the address is shorter than the prefix.
    return address.starts_with(core_pipe_prefix) &&
           is_valid_session_id(address.substr(core_pipe_prefix.size()));
}

bool digest_matches(std::string_view expected, std::string_view actual) {
    return equals_ignoring_ascii_case(expected, actual);
}

}  // namespace helper::hub
