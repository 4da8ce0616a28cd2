/*
 * Finds the Core beside the running helper, opens it so that others can only read it, and computes
 * its SHA-256 and its identity. The hash and the identity both work on a handle the caller already
 * holds, so they describe the same open file even if the path changes its meaning. Windows
 * failures come back as errors in the Result, with nothing thrown for them here.
 */
#include "service/hub/core/win32/core_file.h"

#include <bcrypt.h>

#include <array>
#include <utility>

#include "common/text.h"
#include "common/win32/executable_path.h"
#include "common/win32/system_error.h"

namespace helper::hub {
namespace {

// The CNG functions return a status, and this one also takes flags; the wrappers give both the
// plain one-argument form used as a deleter.
void close_algorithm(BCRYPT_ALG_HANDLE algorithm) { BCryptCloseAlgorithmProvider(algorithm, 0); }
void destroy_hash(BCRYPT_HASH_HANDLE hash) { BCryptDestroyHash(hash); }
using UniqueAlgorithm = UniqueAny<BCRYPT_ALG_HANDLE, close_algorithm>;
using UniqueHash = UniqueAny<BCRYPT_HASH_HANDLE, destroy_hash>;

// An NTSTATUS is signed, and its error codes have the top bit set, so they are negative.
bool failed(NTSTATUS status) { return status < 0; }

// CNG reports NTSTATUS values; the system has no text for most, so they render by number.
ErrorChain hash_error(NTSTATUS status) { return system_error(static_cast<std::uint32_t>(status)); }

}  // namespace

Result<std::wstring> helper_executable_path() {
    auto path = current_executable_path();
    if (!path) return std::unexpected(system_error(path.error()));
    return std::move(*path);
}

std::wstring directory_of(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return {};
    const bool drive_root = separator > 0 && path[separator - 1] == L':';
    return path.substr(0, drive_root ? separator + 1 : separator);
}

Result<std::wstring> core_path() {
    auto helper = helper_executable_path();
    if (!helper) return std::unexpected(std::move(helper.error()));
    const auto separator = helper->find_last_of(L"\\/");
    if (separator == std::wstring::npos) return fail("helper executable has no parent directory");
    // Keeps the separator, so the name can be appended directly, in a drive root too.
    return helper->substr(0, separator + 1) + core_file_name;
}

Result<UniqueFileHandle> open_core_file(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    if (!file) return std::unexpected(last_system_error());
    return file;
}

Result<std::string> sha256_file(HANDLE file, const std::atomic<bool>* interrupted) {
    BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
    NTSTATUS status =
        BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (failed(status)) return std::unexpected(hash_error(status));
    // Declared before the hash and so destroyed after it: the provider must stay open while its
    // hash object exists.
    const UniqueAlgorithm algorithm(raw_algorithm);

    BCRYPT_HASH_HANDLE raw_hash = nullptr;
    status = BCryptCreateHash(algorithm.get(), &raw_hash, nullptr, 0, nullptr, 0, 0);
    if (failed(status)) return std::unexpected(hash_error(status));
    const UniqueHash hash(raw_hash);

    std::array<unsigned char, 4096> buffer;
    for (;;) {
        // Checked before each read, so at most one more block of 4096 bytes is hashed after the
        // flag is set. A null pointer means the hash cannot be interrupted.
        if (interrupted && interrupted->load()) {
            return fail("Core hash interrupted: the Helper is stopping");
        }
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
            return std::unexpected(last_system_error());
        }
        // A successful read of zero bytes is the end of the file; an empty file gets here at once
        // and yields the digest of no data.
        if (read == 0) break;
        status = BCryptHashData(hash.get(), buffer.data(), read, 0);
        if (failed(status)) return std::unexpected(hash_error(status));
    }

    std::array<unsigned char, 32> digest;
    status = BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
    if (failed(status)) return std::unexpected(hash_error(status));
    return lower_hex(digest);
}

Result<CoreFileIdentity> core_file_identity(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return std::unexpected(last_system_error());
    // The change time is missing from the first structure, so it takes a second query.
    FILE_BASIC_INFO times{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof(times))) {
        return std::unexpected(last_system_error());
    }
    const auto join = [](DWORD high, DWORD low) {
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
        // low 0 give 4294967296.
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return CoreFileIdentity{info.dwVolumeSerialNumber,
                            join(info.nFileIndexHigh, info.nFileIndexLow),
                            join(info.nFileSizeHigh, info.nFileSizeLow),
                            times.LastWriteTime.QuadPart, times.ChangeTime.QuadPart};
}

}  // namespace helper::hub
