#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/call_result.h"
#include "service/caller/caller_facts.h"
#include "service/caller/tcp_table.h"

namespace helper::caller {

// The system calls that tell who holds a TCP connection. The Windows implementation forwards to
// iphlpapi, kernel32 and advapi32; tests substitute a scripted one, since no system that runs the
// tests reports owners.
class OwnerSystem {
public:
    using Process = void*;  // null is no process

    virtual ~OwnerSystem() = default;

    // The IPv4 connections with their owners (GetExtendedTcpTable): the whole table
    // (TCP_TABLE_OWNER_PID_ALL), listeners too, which the look-ups pass over. The table of
    // connections alone is no cheaper to read, and under Wine 10 it counts established
    // connections first and lists them after: a connection established in between, as in a flood,
    // aborts Wine's server.
    virtual CallResult<std::vector<TcpOwnerRow>> connections() = 0;
    // The listening sockets alone (TCP_TABLE_OWNER_PID_LISTENER). A table read costs time for
    // every row (under Wine about 3 ms a row, on a machine with thousands of connections in
    // TIME_WAIT after heavy use), so what needs only the listeners reads only them.
    virtual CallResult<std::vector<TcpOwnerRow>> listeners() = 0;

    // OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION.
    virtual CallResult<Process> open_process(std::uint32_t pid) = 0;
    // The path of the process's image as the system reports it (QueryFullProcessImageNameW): the
    // path it was started by, as text. Nothing here resolves it.
    virtual CallResult<std::u16string> image_path(Process process) = 0;
    // Integrity level, elevation, Administrators membership and user of the process's token.
    virtual CallResult<TokenFacts> token_facts(Process process) = 0;
    virtual void close(Process process) = 0;

    // Whether two names are the same as the file system compares them: ordinal, ignoring case.
    // Text alone: nothing is looked up.
    virtual bool same_path(std::u16string_view a, std::u16string_view b) = 0;

    // Paths resolved on disk, only ever for the installed host's place, once at start: the helper's
    // own executable and the host's folder, which only administrators can change. Never for a
    // caller's image: its path may name a share, which Windows would sign in to as the machine
    // account (an authentication that can be relayed), and whose server could hold the check for
    // as long as its redirector waits.
    // `path` made full, without a `\\?\` prefix, by the long name of every part.
    virtual CallResult<std::u16string> long_path(std::u16string_view path) = 0;
    // `path` by the short (8.3) name of every part that has one.
    virtual CallResult<std::u16string> short_path(std::u16string_view path) = 0;
};

// Owns one process from an OwnerSystem and closes it through that system.
class OwnedProcess {
public:
    OwnedProcess() = default;
    OwnedProcess(OwnerSystem& system, OwnerSystem::Process process)
        : system_(&system), process_(process) {}
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;
    OwnedProcess(OwnedProcess&& other) noexcept
        : system_(other.system_), process_(std::exchange(other.process_, nullptr)) {}
    OwnedProcess& operator=(OwnedProcess&& other) noexcept {
        if (this != &other) {
            reset();
            system_ = other.system_;
            process_ = std::exchange(other.process_, nullptr);
        }
        return *this;
    }
    ~OwnedProcess() { reset(); }

    OwnerSystem::Process get() const { return process_; }
    void reset() {
        if (process_ != nullptr) system_->close(std::exchange(process_, nullptr));
    }

private:
    OwnerSystem* system_ = nullptr;
    OwnerSystem::Process process_ = nullptr;
};

}  // namespace helper::caller
