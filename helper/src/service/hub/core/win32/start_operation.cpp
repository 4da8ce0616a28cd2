#include "service/hub/core/win32/start_operation.h"

#include <mutex>

#include "service/hub/core/core_identity.h"
#include "service/hub/log/log.h"
#include "service/hub/core/win32/core_file.h"
#include "service/hub/core/win32/managed_core.h"

namespace helper::hub {
namespace {

// The Core file stays open (read-only sharing) until the reply is built, so nobody can swap it
// between verification and launch.
struct VerifiedCore {
    std::wstring path;
    UniqueFileHandle file;
};

Result<VerifiedCore> verify_core(const std::atomic<bool>* interrupted) {
    auto path = core_path();
    if (!path) return std::unexpected(std::move(path.error()));
    auto file = open_core_file(*path);
    if (!file) return std::unexpected(std::move(file.error()));
    auto digest = sha256_file(file->get(), interrupted);
    if (!digest) return std::unexpected(std::move(digest.error()));
    return VerifiedCore{std::move(*path), std::move(*file)};
}

// Launches the Core and hands its standard error to a reader thread. If the reader cannot be
// started, the new Core's job is dropped on the way out, which ends it: a Core whose output
// nobody drains could block on a full pipe, and it is not yet recorded, so nothing else would
// ever end it. An exception before the record is made ends it the same way.
Result<LaunchedCore> launch_with_reader(const VerifiedCore& core, const std::string& address,
                                        const CoreStartSteps& steps) {
    auto launched = launch_core(core.path, directory_of(core.path), address, steps.launch);
    if (!launched) return launched;
    if (auto reader = steps.start_reader(std::move(launched->stderr_read)); !reader) {
        return std::unexpected(std::move(reader.error()));
    }
    return launched;
}

}  // namespace

Reply start_core(const StartParams& params, const CoreStartSteps& steps) {
    if (!is_valid_pipe_address(params.address)) {
        return error_response("invalidRequest", "invalid Core pipe address", 400);
    }
    if (!is_valid_session_id(params.session_id)) {
        return error_response("invalidRequest", "invalid Core session ID", 400);
    }

    auto& slot = managed_core_slot();
    const std::lock_guard lock(slot.mutex);
    if (auto released = release_managed_core(slot.core); !released) {
        const std::string& text = released.error().message;
        log_message("Helper could not release the managed Core: " + text);
        return error_response("coreStopFailed", text, 500);
    }

    const auto verified = verify_core(steps.interrupted);
    if (!verified) {
        const std::string& text = verified.error().message;
        log_message("Helper could not verify the Core: " + text);
        return error_response("coreVerificationFailed", text, 409);
    }

    auto launched = launch_with_reader(*verified, params.address, steps);
    if (!launched) {
        const std::string& text = launched.error().message;
        log_message(text);
        if (steps.on_launch_failure) steps.on_launch_failure(text);
        return error_response("processLaunchFailed", text, 500);
    }
    slot.core.emplace(ManagedCore{std::move(launched->job), std::move(launched->process),
                                  std::move(launched->thread), params.session_id});
    return json_response(StartReply{params.session_id, launched->pid}, 200);
}

}  // namespace helper::hub
