#pragma once

#include <string_view>

namespace helper::hub {

inline constexpr std::string_view core_pipe_prefix = "\\\\.\\pipe\\NimbrelCore_";

// Exactly the pipe prefix (byte for byte) and 32 lower-case hexadecimal digits.
bool is_valid_pipe_address(std::string_view address);

// Exactly 32 lower-case hexadecimal digits.
bool is_valid_session_id(std::string_view session_id);

// The client's expected digest against the computed one: same length, ASCII case ignored.
bool digest_matches(std::string_view expected, std::string_view actual);

}  // namespace helper::hub
