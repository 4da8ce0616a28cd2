#include "service/hub/server/port_exclusivity.h"

#if defined(_WIN32)
#include <winsock2.h>
#endif

namespace helper::hub {

std::error_code claim_port_exclusively(boost::asio::ip::tcp::acceptor::native_handle_type socket) {
#if defined(_WIN32)
    // Boost wraps the SOCKET in a class on Windows; it converts to SOCKET only.
    const SOCKET raw = socket;
    const BOOL on = TRUE;
    if (setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof(on)) == SOCKET_ERROR) {
        return std::error_code(WSAGetLastError(), std::system_category());
    }
#else
    (void)socket;
#endif
    return {};
}

}  // namespace helper::hub
