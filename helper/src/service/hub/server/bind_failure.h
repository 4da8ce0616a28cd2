#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "service/caller/owner_lookup.h"

namespace helper::hub {

// Whether the system reports an administered reservation of the port (one that `helper install`
// or an administrator made).
using ReservationLookup = std::function<bool(std::uint16_t port)>;

// What stopped the listener's bind, ending in `system_text` (the system's text of `error`): the
// process that holds the port when the table names one ("port 47890 is in use by process 1234
// (name.exe): ..."), another process when it names none, and for access denied, which is what a
// port in a range the system reserves gives, that range, how to list the ranges and, when
// `reservation` (if given) reports one, the port's administered reservation among them.
std::string describe_bind_failure(const boost::system::error_code& error, std::uint16_t port,
                                  const std::optional<caller::PortHolder>& holder,
                                  const ReservationLookup& reservation,
                                  const std::string& system_text);

}  // namespace helper::hub
