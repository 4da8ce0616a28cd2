#pragma once

#include <windows.h>

#include <utility>

namespace helper {

// Validity policies: the value a handle type holds when it owns nothing. Most kinds are null then;
// CreateFileW fails with INVALID_HANDLE_VALUE instead, which cannot be a template argument.
template <class Handle>
struct NullIsInvalid {
    static Handle invalid() { return nullptr; }
};
struct InvalidHandleValueIsInvalid {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
};

// One owner per Windows handle: closes on destruction, `release` hands ownership away.
template <class Handle, auto Close, class Validity = NullIsInvalid<Handle>>
class UniqueAny {
public:
    UniqueAny() = default;
    explicit UniqueAny(Handle handle) : handle_(handle) {}
    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : handle_(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueAny() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Validity::invalid(); }
    Handle release() { return std::exchange(handle_, Validity::invalid()); }
    void reset(Handle handle = Validity::invalid()) {
        // Closing must not disturb a GetLastError that the caller is about to read.
        const DWORD saved = GetLastError();
        if (handle_ != Validity::invalid()) Close(handle_);
        handle_ = handle;
        SetLastError(saved);
    }

private:
    Handle handle_ = Validity::invalid();
};

inline void close_handle(HANDLE h) { CloseHandle(h); }
inline void close_service_handle(SC_HANDLE h) { CloseServiceHandle(h); }
inline void free_local(HLOCAL memory) { LocalFree(memory); }
inline void close_registry_key(HKEY key) { RegCloseKey(key); }
inline void free_library(HMODULE module) { FreeLibrary(module); }

// For handles whose failure value is null (processes, threads, pipes, events).
using UniqueHandle = UniqueAny<HANDLE, close_handle>;
using UniqueServiceHandle = UniqueAny<SC_HANDLE, close_service_handle>;
// For CreateFileW, whose failure value is INVALID_HANDLE_VALUE.
using UniqueFileHandle = UniqueAny<HANDLE, close_handle, InvalidHandleValueIsInvalid>;
// Memory the system allocated for the caller with LocalAlloc (FormatMessageW's buffer, say).
using UniqueLocal = UniqueAny<HLOCAL, free_local>;
using UniqueRegistryKey = UniqueAny<HKEY, close_registry_key>;
using UniqueLibrary = UniqueAny<HMODULE, free_library>;

}  // namespace helper
