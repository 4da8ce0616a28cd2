#include "service/hub/server/socket_inheritance.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#endif

namespace helper::hub {

std::error_code make_non_inheritable(boost::asio::ip::tcp::socket::native_handle_type socket) {
#if defined(_WIN32)
    // Boost wraps the SOCKET in a class on Windows; it converts to SOCKET only.
    const SOCKET raw = socket;
    if (!SetHandleInformation(reinterpret_cast<HANDLE>(raw), HANDLE_FLAG_INHERIT, 0)) {
        return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
#else
    const int flags = fcntl(socket, F_GETFD);
    if (flags == -1 || fcntl(socket, F_SETFD, flags | FD_CLOEXEC) == -1) {
        return std::error_code(errno, std::system_category());
    }
#endif
    return {};
}

}  // namespace helper::hub
