#include "service/hub/core/win32/ping_check.h"

#include "common/win32/text.h"
#include "service/hub/core/core_identity.h"
#include "service/hub/log/log.h"
#include "service/hub/core/win32/core_file.h"

namespace helper::hub {
namespace {

// The file is identified and hashed through one handle that shares reading only, so nobody can
// change it between the two.
Result<std::string> core_digest(CoreDigestCache& cache, const std::atomic<bool>& interrupted) {
    auto path = core_path();
    if (!path) return std::unexpected(std::move(path.error()));
    auto file = open_core_file(*path);
    if (!file) return std::unexpected(std::move(file.error()));
    const auto identity = core_file_identity(file->get());
    if (identity) {
        if (auto known = cache.find(*identity)) return std::move(*known);
    }
    auto digest = sha256_file(file->get(), &interrupted);
    if (digest && identity) cache.store(*identity, *digest);
    return digest;
}

// The Core must still be there and openable in the same mode when the helper answers.
Result<std::string> helper_path_with_core_present() {
    auto path = core_path();
    if (!path) return std::unexpected(std::move(path.error()));
    if (auto file = open_core_file(*path); !file) return std::unexpected(std::move(file.error()));
    auto helper = helper_executable_path();
    if (!helper) return std::unexpected(std::move(helper.error()));
    return utf16_to_utf8_lossy(*helper);
}

Reply ping_failure(Result<std::string> failed) {
    log_message("Helper ping failed: " + failed.error().message);
    return ping_response(failed);
}

}  // namespace

Reply ping_check(const PingParams& params, CoreDigestCache& cache,
                 const std::atomic<bool>& interrupted) {
    auto digest = core_digest(cache, interrupted);
    if (!digest) return ping_failure(std::move(digest));
    if (!digest_matches(params.core_sha256, *digest)) {
        log_message("Helper ping rejected a Core SHA256 mismatch");
        return with_protocol_header(
            error_response("coreSha256Mismatch", "Core SHA256 mismatch", 409));
    }
    auto path = helper_path_with_core_present();
    if (!path) return ping_failure(std::move(path));
    return ping_response(path);
}

}  // namespace helper::hub
