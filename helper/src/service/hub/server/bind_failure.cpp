/*
 * Turns a failed bind into one line of text, from the most specific cause to the least: a known
 * holder, then an unknown one, then a refusal by the system. Other errors yield the system's text
 * alone.
 */
#include "service/hub/server/bind_failure.h"

#include <boost/asio/error.hpp>

#include "service/caller/untrusted_text.h"

namespace helper::hub {
namespace {

std::string holder_text(const caller::PortHolder& holder) {
    std::string text = "process " + std::to_string(holder.pid);
    // An empty image name leaves just the process number, as in "process 1234", without empty
    // parentheses.
    if (!holder.image_name.empty()) text += " (" + caller::loggable_name(holder.image_name) + ")";
    return text;
}

}  // namespace

std::string describe_bind_failure(const boost::system::error_code& error, std::uint16_t port,
                                  const std::optional<caller::PortHolder>& holder,
                                  const ReservationLookup& reservation,
                                  const std::string& system_text) {
    const std::string port_text = "port " + std::to_string(port);
    const bool in_use = error == boost::asio::error::address_in_use;
    const bool denied = error == boost::asio::error::access_denied;
    // Access denied also answers a bind next to another process's exclusive socket.
    if ((in_use || denied) && holder) {
        return port_text + " is in use by " + holder_text(*holder) + ": " + system_text;
    }
    if (in_use) return port_text + " is in use by another process: " + system_text;
    if (denied) {
        // The lookup is optional, and calling an empty std::function throws, hence the test before
        // the call. It is reached only for access denied without a holder, so other failures never
        // pay for it.
        const bool reserved = reservation && reservation(port);
        return port_text +
               " is refused by the system: it lies in a range that the system reserves, or another "
               "process holds it exclusively (see the reserved ranges with: netsh int ipv4 show "
               "excludedportrange protocol=tcp" +
               (reserved ? "; " + port_text + " has an administered reservation there, marked *"
                         : std::string()) +
               "): " + system_text;
    }
    return system_text;
}

}  // namespace helper::hub
