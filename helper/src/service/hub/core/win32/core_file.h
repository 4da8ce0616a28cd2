#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "common/error_chain.h"
#include "common/win32/unique_handle.h"
#include "service/hub/core/core_digest_cache.h"

namespace helper::hub {

inline constexpr const wchar_t* core_file_name = L"NimbrelCore.exe";

// The full path of the running helper executable.
Result<std::wstring> helper_executable_path();

// NimbrelCore.exe in the helper executable's directory.
Result<std::wstring> core_path();

// The directory part of a full path, as a working directory (a drive root keeps its separator).
std::wstring directory_of(const std::wstring& path);

// Read access, read-only sharing: while the handle is open nobody can write, rename, replace or
// delete the Core, and the open fails while someone else holds it for writing or deleting.
Result<UniqueFileHandle> open_core_file(const std::wstring& path);

// SHA-256 of the file from its current position to its end, as 64 lower-case hex digits. When
// `interrupted` becomes true, the hash stops between two reads with "Core hash interrupted: the
// Helper is stopping".
Result<std::string> sha256_file(HANDLE file, const std::atomic<bool>* interrupted = nullptr);

// The open file's volume, index, size and times: what the ping's digest is kept for.
Result<CoreFileIdentity> core_file_identity(HANDLE file);

}  // namespace helper::hub
