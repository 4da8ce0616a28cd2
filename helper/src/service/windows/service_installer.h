#pragma once

#include <chrono>

#include "common/error_chain.h"
#include "service/windows/service_manager.h"

namespace helper::service {

// How often the waits ask the service manager again, and when each wait gives up.
inline constexpr std::chrono::milliseconds service_poll_interval{100};
inline constexpr std::chrono::seconds service_wait_limit{10};

// Registers the running executable as the helper service (after removing any earlier
// registration, and waiting for one that is already being deleted), with its description, its
// failure actions and its Event Log source, starts it and waits until it runs.
Result<> install_service(ServiceManager& scm);

// Stops and deletes the helper service, waits until its name has left the database, then removes
// its Event Log source.
Result<> uninstall_service(ServiceManager& scm);

// Stops and deletes any existing helper service and waits for its deletion, as uninstall does.
// `manager` stays open.
Result<> remove_existing_service(ServiceManager& scm, ServiceManager::Handle manager);

// Waits until the helper service's name has left the database. `manager` stays open.
Result<> wait_for_deletion(ServiceManager& scm, ServiceManager::Handle manager);

}  // namespace helper::service
