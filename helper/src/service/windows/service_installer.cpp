#include "service/windows/service_installer.h"

#include <string>

#include "service/place/place_check.h"
#include "service/windows/hub_port_reservation.h"
#include "service/windows/previous_process.h"
#include "service/windows/service_name.h"
#include "service/windows/service_path_quoting.h"
#include "service/windows/service_state.h"

namespace helper::service {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t manager_access_install = sc_manager_connect | sc_manager_create_service;
constexpr std::uint32_t manager_access_uninstall = sc_manager_connect;
constexpr std::uint32_t service_access_remove = delete_access | service_stop | service_query_status;
constexpr std::uint32_t service_access_query = service_query_status;
// No DELETE: an upgrade keeps the registration. Its owner and access list are set anew.
constexpr std::uint32_t service_access_update = service_query_status | service_stop |
                                                service_start | service_change_config |
                                                write_dac_access | write_owner_access;
// Its configuration as well: a restart among the failure actions also needs the start right.
constexpr std::uint32_t service_access_created =
    service_start | service_query_status | service_change_config;

// What Windows gives a new service: SYSTEM may query, start, stop and pause it, Administrators
// everything, interactive users and services only query it. The owner is Administrators: Windows
// makes SYSTEM the owner of a new service, which only a process holding the restore privilege may
// name, and either administers the machine.
constexpr std::string_view default_service_security =
    "O:BAD:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
    "(A;;CCLCSWLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)";

constexpr std::string_view service_description =
    "Lets the Velmora app start, check and stop its proxy Core, which runs with this service's "
    "rights, through a local API on 127.0.0.1 port 47890.";

// A crash, or a stop on an error, brings the service back after 5 s, then 10 s, then 30 s for
// every later failure; a day without one starts the count again. Meanwhile the port is free for
// any process to take.
const FailureActions service_failure_actions{24h, {5s, 10s, 30s}};

// An install waits for an earlier registration that is already going away; an uninstall keeps
// reporting what it finds as it always has.
enum class Purpose { uninstall, install };

// A registration marked for deletion answers its queries, controls and changes, and a new
// registration of its name, with 1072.
bool going_away(Purpose purpose, std::uint32_t code) {
    return purpose == Purpose::install && code == error_service_marked_for_delete;
}

// The pipe to the service's process is broken (109) or closed (232): the process has died. Windows
// notices that and reports the service stopped; Wine's service manager keeps calling it running
// and answers a stop request so.
bool process_gone(std::uint32_t code) {
    return code == error_broken_pipe || code == error_no_data;
}

std::unexpected<ErrorChain> call_failed(ServiceManager& scm, std::string step, std::uint32_t code) {
    return std::unexpected(winapi_call_error(scm.describe_error(code)).wrap(std::move(step)));
}

// The state of a successful query, or the step's error (the call's or the invalid state's).
Result<ServiceState> state_of(ServiceManager& scm, const CallResult<std::uint32_t>& value,
                              const char* step) {
    if (!value) return call_failed(scm, step, value.error());
    auto state = service_state_from_value(*value);
    if (!state) return std::unexpected(std::move(state.error()).wrap(step));
    return *state;
}

bool wait_has_expired(ServiceManager& scm, std::chrono::steady_clock::time_point began) {
    return scm.now() - began >= service_wait_limit;
}

enum class Stop { done, going_away };

// A stop request that found the service's process gone (109, 232) counts as stopped. On an update
// in place, only once the process that the service ran has ended, within the stop's own time.
Result<Stop> process_gone_stop(PreviousProcess* previous,
                               std::chrono::steady_clock::time_point deadline) {
    if (previous == nullptr) return Stop::done;
    const auto ended = previous->ended_by(deadline);
    if (!ended) return std::unexpected(ended.error());
    if (!*ended) {
        return fail("timed out waiting for the previous helper process " +
                    std::to_string(previous->pid()) + " to end");
    }
    return Stop::done;
}

// Sends stop requests until the service has stopped, or turns out to be going away already. A
// service still starting refuses them (1061), so the request is repeated on every pass that finds
// it neither stopped nor stopping. `previous`, on an update, learns the process that it stops.
Result<Stop> stop_service(ServiceManager& scm, ServiceManager::Handle service, Purpose purpose,
                          PreviousProcess* previous = nullptr) {
    const auto began = scm.now();
    for (;;) {
        const auto value = scm.query_state(service);
        if (!value && going_away(purpose, value.error())) return Stop::going_away;
        const auto state = state_of(scm, value, "query helper service before stopping");
        if (!state) return std::unexpected(state.error());
        if (*state == ServiceState::stopped) return Stop::done;
        if (*state != ServiceState::stop_pending) {
            if (previous != nullptr) previous->remember(service);
            const auto sent = scm.control_service(service, service_control_stop);
            if (sent) {
                const auto returned = service_state_from_value(*sent);
                if (!returned) {
                    return std::unexpected(
                        ErrorChain(returned.error()).wrap("stop helper service"));
                }
            } else if (sent.error() == error_service_not_active) {
                return Stop::done;
            } else if (process_gone(sent.error())) {
                return process_gone_stop(previous, began + service_wait_limit);
            } else if (going_away(purpose, sent.error())) {
                return Stop::going_away;
            } else if (sent.error() != error_service_cannot_accept_ctrl) {
                return call_failed(scm, "stop helper service", sent.error());
            }
        }
        if (wait_has_expired(scm, began)) {
            return fail("timed out waiting for helper service to stop from " +
                        std::string(service_state_name(*state)));
        }
        scm.sleep(service_poll_interval);
    }
}

// Stops and deletes the helper service and waits until its name has left the database.
Result<> remove_service(ServiceManager& scm, ServiceManager::Handle manager) {
    const auto opened = scm.open_service(manager, SERVICE_NAME, service_access_remove);
    if (!opened) {
        if (opened.error() == error_service_does_not_exist) return {};
        if (opened.error() == error_service_marked_for_delete)
            return wait_for_deletion(scm, manager);
        return call_failed(scm, "open existing helper service", opened.error());
    }
    OwnedServiceHandle service(scm, *opened);

    if (auto stopped = stop_service(scm, service.get(), Purpose::uninstall); !stopped) {
        return std::unexpected(stopped.error());
    }
    const auto deleted = scm.delete_service(service.get());
    if (!deleted && deleted.error() != error_service_marked_for_delete &&
        deleted.error() != error_service_does_not_exist) {
        return call_failed(scm, "delete helper service", deleted.error());
    }
    // The manager removes a service marked for deletion only once every handle to it is closed.
    service.reset();
    return wait_for_deletion(scm, manager);
}

Result<> wait_until_running(ServiceManager& scm, ServiceManager::Handle service) {
    const auto began = scm.now();
    for (;;) {
        const auto state =
            state_of(scm, scm.query_state(service), "query helper service after starting");
        if (!state) return std::unexpected(state.error());
        if (*state == ServiceState::running) return {};
        if (*state == ServiceState::stopped) return fail("helper service stopped during startup");
        if (wait_has_expired(scm, began)) {
            return fail("timed out waiting for helper service to run from " +
                        std::string(service_state_name(*state)));
        }
        scm.sleep(service_poll_interval);
    }
}

Result<> configure(ServiceManager& scm, ServiceManager::Handle service) {
    if (const auto set = scm.set_description(service, service_description); !set) {
        return call_failed(scm, "describe helper service", set.error());
    }
    if (const auto set = scm.set_failure_actions(service, service_failure_actions); !set) {
        return call_failed(scm, "set helper service failure actions", set.error());
    }
    // A service manager that does not know the flag refuses its level (Wine's does); the actions
    // still follow every crash.
    if (const auto set = scm.set_failure_actions_flag(service, true);
        !set && set.error() != error_invalid_level) {
        return call_failed(scm, "set helper service failure actions flag", set.error());
    }
    return {};
}

ServiceRegistration registration_of(std::u16string_view executable) {
    return ServiceRegistration{
        .name = SERVICE_NAME,
        .display_name = SERVICE_NAME,
        .desired_access = service_access_created,
        .service_type = service_win32_own_process,
        .start_type = service_auto_start,
        .error_control = service_error_normal,
        .image_path = quote_service_path(executable),
    };
}

enum class Start { running, going_away };

// "Already running" after an update counts as started only when the running process is a new one:
// the previous process may be one that the service manager has not yet seen end.
Result<> already_running(ServiceManager& scm, ServiceManager::Handle service,
                         const PreviousProcess* previous) {
    if (previous == nullptr) return {};
    const auto pid = scm.query_process_id(service);
    if (!pid) return call_failed(scm, "query the helper service's process", pid.error());
    if (previous->is_new(*pid)) return {};
    return std::unexpected(
        winapi_call_error(scm.describe_error(error_service_already_running))
            .wrap("the service manager still reports the previous helper process " +
                  std::to_string(previous->pid()))
            .wrap("start helper service"));
}

// Configures the registration, registers its event source, reserves the port and starts it, then
// waits until it runs. `previous`: the process of the service before an update in place.
Result<Start> configure_and_start(ServiceManager& scm, ServiceManager::Handle service,
                                  std::u16string_view executable, HubPortReservation& port,
                                  const PreviousProcess* previous = nullptr) {
    if (auto configured = configure(scm, service); !configured) {
        return std::unexpected(configured.error());
    }
    // Before the start, so that a service which fails to start can already say why.
    if (const auto registered = scm.register_event_source(SERVICE_NAME, executable); !registered) {
        return call_failed(scm, "register helper event source", registered.error());
    }
    // Before the start, which binds the port; never a failure of the install.
    (void)port.reserve();
    const auto started = scm.start_service(service);
    if (!started && going_away(Purpose::install, started.error())) return Start::going_away;
    if (!started && started.error() != error_service_already_running) {
        return call_failed(scm, "start helper service", started.error());
    }
    if (!started) {
        if (auto fresh = already_running(scm, service, previous); !fresh) {
            return std::unexpected(fresh.error());
        }
    }
    if (auto running = wait_until_running(scm, service); !running) {
        return std::unexpected(running.error());
    }
    return Start::running;
}

Result<> create_and_start(ServiceManager& scm, ServiceManager::Handle manager,
                          const ServiceRegistration& registration, std::u16string_view executable,
                          HubPortReservation& port) {
    auto created = scm.create_service(manager, registration);
    // Someone else's removal of the name may still be under way: wait for it once.
    if (!created && going_away(Purpose::install, created.error())) {
        if (auto gone = wait_for_deletion(scm, manager); !gone) return gone;
        created = scm.create_service(manager, registration);
    }
    if (!created) return call_failed(scm, "create helper service", created.error());
    const OwnedServiceHandle service(scm, *created);
    const auto started = configure_and_start(scm, service.get(), executable, port);
    if (!started) return std::unexpected(started.error());
    // Deleted by someone else right after it was made.
    if (*started == Start::going_away) {
        return call_failed(scm, "start helper service", error_service_marked_for_delete);
    }
    return {};
}

// Stops the registered service, gives it this registration and starts it again. The registration
// stays: a deletion would wait for every other handle to the service (an open Services console, a
// monitoring tool) to close, and could leave no service at all. Its security descriptor is made the
// default first: rights that someone gave others over the old registration (to reconfigure it, to
// start or stop it) must not carry over to the new one.
Result<Start> update_and_start(ServiceManager& scm, ServiceManager::Handle service,
                               const ServiceRegistration& registration,
                               std::u16string_view executable, HubPortReservation& port) {
    const auto secured = scm.set_security(service, default_service_security);
    if (!secured && going_away(Purpose::install, secured.error())) return Start::going_away;
    if (!secured) return call_failed(scm, "reset helper service security", secured.error());
    PreviousProcess previous(scm);
    const auto stopped = stop_service(scm, service, Purpose::install, &previous);
    if (!stopped) return std::unexpected(stopped.error());
    if (*stopped == Stop::going_away) return Start::going_away;
    const auto changed = scm.change_service(service, registration);
    if (!changed && going_away(Purpose::install, changed.error())) return Start::going_away;
    if (!changed) return call_failed(scm, "update helper service", changed.error());
    return configure_and_start(scm, service, executable, port, &previous);
}

}  // namespace

Result<> install_service(ServiceManager& scm, place::PlaceSystem& places) {
    const auto opened_manager = scm.open_manager(manager_access_install);
    if (!opened_manager) {
        return call_failed(scm, "open Windows service manager", opened_manager.error());
    }
    const OwnedServiceHandle manager(scm, *opened_manager);
    const auto path = scm.executable_path();
    if (!path) {
        return std::unexpected(
            ErrorChain{"resolve helper executable path", {scm.describe_error(path.error())}});
    }
    if (auto trusted = place::check_install_place(places, *path); !trusted) return trusted;
    const auto registration = registration_of(*path);
    HubPortReservation port(scm.port_reservations(), scm.event_log());

    const auto opened = scm.open_service(manager.get(), SERVICE_NAME, service_access_update);
    if (opened) {
        OwnedServiceHandle service(scm, *opened);
        const auto updated = update_and_start(scm, service.get(), registration, *path, port);
        if (!updated) return std::unexpected(updated.error());
        if (*updated == Start::running) return {};
        // Someone else deleted it: the name is free once every handle, this one too, is closed.
        service.reset();
        if (auto gone = wait_for_deletion(scm, manager.get()); !gone) return gone;
    } else if (opened.error() == error_service_marked_for_delete) {
        if (auto gone = wait_for_deletion(scm, manager.get()); !gone) return gone;
    } else if (opened.error() != error_service_does_not_exist) {
        return call_failed(scm, "open existing helper service", opened.error());
    }
    return create_and_start(scm, manager.get(), registration, *path, port);
}

Result<> uninstall_service(ServiceManager& scm) {
    const auto opened = scm.open_manager(manager_access_uninstall);
    if (!opened) return call_failed(scm, "open Windows service manager", opened.error());
    const OwnedServiceHandle manager(scm, *opened);
    // The record of the port's reservation lies under the service's key, which goes with it.
    HubPortReservation port(scm.port_reservations(), scm.event_log());
    port.read_record();
    if (auto removed = remove_service(scm, manager.get()); !removed) return removed;
    (void)port.release();
    const auto source_removed = scm.remove_event_source(SERVICE_NAME);
    if (!source_removed && source_removed.error() != error_file_not_found) {
        return call_failed(scm, "remove helper event source", source_removed.error());
    }
    return {};
}

Result<> wait_for_deletion(ServiceManager& scm, ServiceManager::Handle manager) {
    const auto began = scm.now();
    for (;;) {
        const auto opened = scm.open_service(manager, SERVICE_NAME, service_access_query);
        if (opened) {
            const OwnedServiceHandle still_registered(scm, *opened);
        } else if (opened.error() == error_service_does_not_exist) {
            return {};
        } else if (opened.error() != error_service_marked_for_delete) {
            return call_failed(scm, "check helper service deletion", opened.error());
        }
        if (wait_has_expired(scm, began))
            return fail("timed out waiting for helper service deletion");
        scm.sleep(service_poll_interval);
    }
}

}  // namespace helper::service
