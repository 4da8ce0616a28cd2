#pragma once

// An OwnerSystem scripted by a test: its TCP tables, its processes, the short names of its paths
// and which call fails. It records every call (a path resolved with the path), and counts the
// processes it opened and closed, so a test sees every handle closed exactly once.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "service/caller/owner_system.h"

namespace helper::caller::testing {

using caller::tcp_state_established;
inline constexpr std::uint32_t error_access_denied = 5;

inline Ipv4Endpoint loopback_endpoint(std::uint16_t port) { return {0x7F000001, port}; }

class FakeOwnerSystem final : public OwnerSystem {
public:
    struct FakeProcess {
        std::u16string image_path;
        TokenFacts token;
    };

    // Successive answers of connections(); once they are used up, `rows` answers.
    void script_connection_reads(std::vector<std::vector<TcpOwnerRow>> reads) {
        const std::lock_guard lock(mutex_);
        for (auto& read : reads) scripted_.push_back(std::move(read));
    }
    // A row of the table: connections() answers them all, listeners() the listening ones.
    void add_row(TcpOwnerRow row) {
        const std::lock_guard lock(mutex_);
        rows_.push_back(row);
    }
    void add_process(std::uint32_t pid, FakeProcess process) {
        const std::lock_guard lock(mutex_);
        processes_[pid] = std::move(process);
    }
    // short_path() of `path` answers `short_form`; other paths are their own short forms.
    void add_short_path(std::u16string path, std::u16string short_form) {
        const std::lock_guard lock(mutex_);
        short_paths_[std::move(path)] = std::move(short_form);
    }
    // The call with this index (0 for the first call of any kind) fails with access denied.
    void fail_call(std::size_t index) {
        const std::lock_guard lock(mutex_);
        failing_call_ = index;
    }

    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t open_processes() const {
        const std::lock_guard lock(mutex_);
        return open_.size();
    }
    std::size_t bad_closes() const {
        const std::lock_guard lock(mutex_);
        return bad_closes_;
    }

    CallResult<std::vector<TcpOwnerRow>> connections() override {
        const std::lock_guard lock(mutex_);
        if (fails("connections")) return std::unexpected(error_access_denied);
        if (!scripted_.empty()) {
            auto read = std::move(scripted_.front());
            scripted_.pop_front();
            return read;
        }
        return rows_;
    }

    CallResult<std::vector<TcpOwnerRow>> listeners() override {
        const std::lock_guard lock(mutex_);
        if (fails("listeners")) return std::unexpected(error_access_denied);
        std::vector<TcpOwnerRow> listening;
        for (const auto& row : rows_) {
            if (row.state == tcp_state_listen) listening.push_back(row);
        }
        return listening;
    }

    CallResult<Process> open_process(std::uint32_t pid) override {
        const std::lock_guard lock(mutex_);
        if (fails("open_process " + std::to_string(pid)))
            return std::unexpected(error_access_denied);
        if (!processes_.contains(pid)) return std::unexpected(std::uint32_t{87});
        const auto handle = ++last_handle_;
        open_[handle] = pid;
        return reinterpret_cast<Process>(handle);
    }

    CallResult<std::u16string> image_path(Process process) override {
        const std::lock_guard lock(mutex_);
        if (fails("image_path")) return std::unexpected(error_access_denied);
        return processes_.at(pid_of(process)).image_path;
    }

    CallResult<TokenFacts> token_facts(Process process) override {
        const std::lock_guard lock(mutex_);
        if (fails("token_facts")) return std::unexpected(error_access_denied);
        return processes_.at(pid_of(process)).token;
    }

    void close(Process process) override {
        const std::lock_guard lock(mutex_);
        if (open_.erase(reinterpret_cast<std::uintptr_t>(process)) == 0) ++bad_closes_;
    }

    // ASCII letters only: the tests' paths are ASCII.
    bool same_path(std::u16string_view a, std::u16string_view b) override {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (fold(a[i]) != fold(b[i])) return false;
        }
        return true;
    }

    // Paths are full and long already in the tests.
    CallResult<std::u16string> long_path(std::u16string_view path) override {
        const std::lock_guard lock(mutex_);
        if (fails("long_path " + utf8_from_utf16(path)))
            return std::unexpected(error_access_denied);
        return std::u16string(path);
    }

    CallResult<std::u16string> short_path(std::u16string_view path) override {
        const std::lock_guard lock(mutex_);
        if (fails("short_path " + utf8_from_utf16(path)))
            return std::unexpected(error_access_denied);
        const auto it = short_paths_.find(std::u16string(path));
        return it == short_paths_.end() ? std::u16string(path) : it->second;
    }

private:
    static char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

    bool fails(std::string call) {
        calls_.push_back(std::move(call));
        return failing_call_ && *failing_call_ == calls_.size() - 1;
    }

    std::uint32_t pid_of(Process process) const {
        return open_.at(reinterpret_cast<std::uintptr_t>(process));
    }

    mutable std::mutex mutex_;
    std::deque<std::vector<TcpOwnerRow>> scripted_;
    std::vector<TcpOwnerRow> rows_;
    std::map<std::uint32_t, FakeProcess> processes_;
    std::map<std::u16string, std::u16string> short_paths_;
    std::optional<std::size_t> failing_call_;
    std::vector<std::string> calls_;
    std::map<std::uintptr_t, std::uint32_t> open_;
    std::uintptr_t last_handle_ = 0;
    std::size_t bad_closes_ = 0;
};

}  // namespace helper::caller::testing
