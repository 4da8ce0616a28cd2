/*
 * Watches one earlier process by handle so that an install can wait for its end. `remember`
 * settles whether there is a process to wait for, and stores any failure instead of returning it;
 * `ended_by` hands that failure out on each call, or waits. The destructor closes the handle, if
 * one was opened.
 */
#include "service/windows/previous_process.h"

#include <algorithm>
#include <string>

namespace helper::service {

PreviousProcess::~PreviousProcess() {
    if (process_ != nullptr) scm_->close_process(process_);
}

void PreviousProcess::remember(ServiceManager::Handle service) {
    if (remembered_) return;
    // Set before the queries, so a failed attempt is not repeated either.
    remembered_ = true;
    const auto pid = scm_->query_process_id(service);
    if (!pid) {
        unreadable_ = winapi_call_error(scm_->describe_error(pid.error()))
                          .wrap("query the helper service's process");
        return;
    }
    pid_ = *pid;
    if (pid_ == 0) {
        ended_ = true;
        return;
    }
    const auto opened = scm_->open_process(pid_);
    if (opened) {
        process_ = *opened;
    } else if (opened.error() == error_invalid_parameter) {
        ended_ = true;  // no process has that ID any more
    } else {
        unreadable_ = winapi_call_error(scm_->describe_error(opened.error()))
                          .wrap("open the previous helper process " + std::to_string(pid_));
    }
}

Result<bool> PreviousProcess::ended_by(std::chrono::steady_clock::time_point deadline) {
    if (unreadable_) return std::unexpected(*unreadable_);
    if (ended_ || !remembered_) return true;
    // A deadline already past gives a wait of 0, not a negative one.
    const auto left =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - scm_->now()),
                 std::chrono::milliseconds{0});
    const auto waited = scm_->wait_for_process(process_, left);
    if (!waited) {
        return std::unexpected(
            winapi_call_error(scm_->describe_error(waited.error()))
                .wrap("wait for the previous helper process " + std::to_string(pid_)));
    }
    // Once true, later calls return without waiting; false lets them wait again.
    ended_ = *waited;
    return ended_;
}

}  // namespace helper::service
