#pragma once

#include <chrono>

#include "common/error_chain.h"
#include "service/place/place_system.h"
#include "service/windows/service_manager.h"

namespace helper::service {

// How often the waits ask the service manager again, and when each wait gives up.
inline constexpr std::chrono::milliseconds service_poll_interval{100};
inline constexpr std::chrono::seconds service_wait_limit{10};

// Registers the running executable as the helper service, with its description, its failure
// actions and its Event Log source, reserves the hub's port (hub_port_reservation.h), starts it
// and waits until it runs. A registered service is stopped and updated in place, never deleted,
// so installing twice is harmless and other handles to the service do not matter; one that
// someone else is deleting is waited for, then made anew. Nothing is registered or changed unless
// `places` shows that only administrators can change what the service would run
// (place/place_check.h).
Result<> install_service(ServiceManager& scm, place::PlaceSystem& places);

// Stops and deletes the helper service, waits until its name has left the database, deletes the
// port's reservation if the helper made it, then removes its Event Log source.
Result<> uninstall_service(ServiceManager& scm);

// Waits until the helper service's name has left the database. `manager` stays open.
Result<> wait_for_deletion(ServiceManager& scm, ServiceManager::Handle manager);

}  // namespace helper::service
