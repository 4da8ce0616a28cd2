#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "common/error_chain.h"
#include "service/windows/service_manager.h"

namespace helper::service {

// The helper process that a registered service ran when an install came to update it in place.
// An upgrade's new files must not be started while it still runs (it holds the port, the Core's
// job and the files of the version before), and the service manager's word that the service
// stopped, or that it runs, can be about this process: Wine's manager never notices that a
// service's process died, and answers a stop request with a broken pipe.
class PreviousProcess {
public:
    explicit PreviousProcess(ServiceManager& scm) : scm_(&scm) {}
    PreviousProcess(const PreviousProcess&) = delete;
    PreviousProcess& operator=(const PreviousProcess&) = delete;
    ~PreviousProcess();

    // Reads the process that the service manager reports for the service and opens it, the first
    // time only. The manager holds a handle to a service's process while it reports it, so its
    // PID cannot pass to another process between the two calls.
    void remember(ServiceManager::Handle service);

    // Waits until the process has ended, at most until `deadline`: true once it has (or there was
    // none), false when it still runs then. A process that could not be read or opened fails.
    Result<bool> ended_by(std::chrono::steady_clock::time_point deadline);

    // Whether `pid`, reported as the service's process after the update, is a new one.
    bool is_new(std::uint32_t pid) const { return pid != 0 && pid != pid_; }

    std::uint32_t pid() const { return pid_; }

private:
    ServiceManager* scm_;
    bool remembered_ = false;
    std::uint32_t pid_ = 0;
    ServiceManager::Handle process_ = nullptr;
    bool ended_ = false;
    std::optional<ErrorChain> unreadable_;  // why it could not be watched
};

}  // namespace helper::service
