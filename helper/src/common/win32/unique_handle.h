#pragma once

#include <windows.h>

#include <utility>

namespace helper {

// One owner per Windows handle: closes on destruction, `release` hands ownership away.
template <class Handle, auto Close, Handle Invalid>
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
    explicit operator bool() const { return handle_ != Invalid; }
    Handle release() { return std::exchange(handle_, Invalid); }
    void reset(Handle handle = Invalid) {
        // Closing must not disturb a GetLastError that the caller is about to read.
        const DWORD saved = GetLastError();
        if (handle_ != Invalid) Close(handle_);
        handle_ = handle;
        SetLastError(saved);
    }

private:
    Handle handle_ = Invalid;
};

inline void close_handle(HANDLE h) { CloseHandle(h); }
inline void close_service_handle(SC_HANDLE h) { CloseServiceHandle(h); }

// For handles whose failure value is null (processes, threads, pipes, events).
using UniqueHandle = UniqueAny<HANDLE, close_handle, nullptr>;
using UniqueServiceHandle = UniqueAny<SC_HANDLE, close_service_handle, nullptr>;

// For CreateFileW, whose failure value is INVALID_HANDLE_VALUE.
class UniqueFileHandle {
public:
    UniqueFileHandle() = default;
    explicit UniqueFileHandle(HANDLE handle) : handle_(handle) {}
    UniqueFileHandle(const UniqueFileHandle&) = delete;
    UniqueFileHandle& operator=(const UniqueFileHandle&) = delete;
    UniqueFileHandle(UniqueFileHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    UniqueFileHandle& operator=(UniqueFileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    ~UniqueFileHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset() {
        const DWORD saved = GetLastError();
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        SetLastError(saved);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace helper
