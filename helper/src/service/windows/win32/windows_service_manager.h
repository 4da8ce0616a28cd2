#pragma once

#include "service/windows/service_manager.h"

namespace helper::service {

// The service manager of the local machine through advapi32, with the steady clock and Sleep.
class WindowsServiceManager final : public ServiceManager {
public:
    CallResult<Handle> open_manager(std::uint32_t access) override;
    CallResult<Handle> open_service(Handle manager, std::string_view name,
                                    std::uint32_t access) override;
    CallResult<Handle> create_service(Handle manager,
                                      const ServiceRegistration& registration) override;
    CallResult<> start_service(Handle service) override;
    CallResult<std::uint32_t> control_service(Handle service, std::uint32_t control) override;
    CallResult<std::uint32_t> query_state(Handle service) override;
    CallResult<> delete_service(Handle service) override;
    void close(Handle handle) override;

    CallResult<std::u16string> executable_path() override;
    std::string describe_error(std::uint32_t code) override;

    std::chrono::steady_clock::time_point now() override;
    void sleep(std::chrono::milliseconds duration) override;
};

}  // namespace helper::service
