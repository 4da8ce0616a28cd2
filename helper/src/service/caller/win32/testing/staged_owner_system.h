#pragma once

// Connection owners as an end-to-end test stages them on a system that reports none (Wine 8), for
// hub-console's test mode only. The system's own TCP tables are read, then every row on the hub's
// port is said to be this process's and every other row one stand-in caller's: PID 4242, whose
// image path is the first line of a file that the test writes (read again at each look-up), at
// medium integrity, not elevated. So the real tables, row matching and decision run, and only the
// owners are made up.

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "service/caller/owner_system.h"
#include "service/caller/win32/windows_owner_system.h"

namespace helper::caller::testing {

inline constexpr std::uint32_t staged_caller_pid = 4242;

class StagedOwnerSystem final : public OwnerSystem {
public:
    StagedOwnerSystem(std::uint16_t hub_port, std::filesystem::path image_file)
        : real_(make_windows_owner_system()),
          hub_port_(hub_port),
          image_file_(std::move(image_file)) {}

    CallResult<std::vector<TcpOwnerRow>> connections() override {
        return staged(real_->connections());
    }
    CallResult<std::vector<TcpOwnerRow>> listeners() override {
        return staged(real_->listeners());
    }

    CallResult<Process> open_process(std::uint32_t pid) override {
        if (pid == staged_caller_pid) return staged_process();
        return real_->open_process(pid);
    }

    CallResult<std::u16string> image_path(Process process) override {
        if (process != staged_process()) return real_->image_path(process);
        std::ifstream file(image_file_);
        std::string line;
        if (!std::getline(file, line)) return std::unexpected(std::uint32_t{ERROR_FILE_NOT_FOUND});
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return utf16_from_utf8(line);
    }

    CallResult<TokenFacts> token_facts(Process process) override {
        if (process != staged_process()) return real_->token_facts(process);
        return TokenFacts{medium_integrity, false, false, false};
    }

    void close(Process process) override {
        if (process != staged_process()) real_->close(process);
    }

    bool same_path(std::u16string_view a, std::u16string_view b) override {
        return real_->same_path(a, b);
    }
    CallResult<std::u16string> long_path(std::u16string_view path) override {
        return real_->long_path(path);
    }
    CallResult<std::u16string> short_path(std::u16string_view path) override {
        return real_->short_path(path);
    }

private:
    // Never a real handle: handles are multiples of four.
    static Process staged_process() { return reinterpret_cast<Process>(std::uintptr_t{1}); }

    CallResult<std::vector<TcpOwnerRow>> staged(CallResult<std::vector<TcpOwnerRow>> rows) const {
        if (!rows) return rows;
        const auto own = static_cast<std::uint32_t>(GetCurrentProcessId());
        for (auto& row : *rows)
            row.owner_pid = row.local.port == hub_port_ ? own : staged_caller_pid;
        return rows;
    }

    std::unique_ptr<OwnerSystem> real_;
    std::uint16_t hub_port_;
    std::filesystem::path image_file_;
};

}  // namespace helper::caller::testing
