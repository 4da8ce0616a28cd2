#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/windows/port_reservation_system.h"
#include "service/windows/service_manager.h"

namespace helper::service::testing {

// The system's reservations of single ports and the helper's record, as state: a test sets what is
// in place and reads what is left. Every call is written to `log`, its own `calls` unless a test
// points it at another log to see the order among other calls.
class FakePortReservationSystem final : public PortReservationSystem {
public:
    FakePortReservationSystem() = default;
    FakePortReservationSystem(const FakePortReservationSystem&) = delete;
    FakePortReservationSystem& operator=(const FakePortReservationSystem&) = delete;

    bool present = true;                    // false: the system has no reservation functions
    std::optional<std::uint16_t> reserved;  // the port reserved in place, by anyone
    std::optional<std::uint16_t> recorded;  // the helper's record
    // Non-zero: the call fails with it.
    std::uint32_t create_error = 0;
    std::uint32_t find_error = 0;
    std::uint32_t delete_error = 0;
    std::uint32_t record_error = 0;

    std::vector<std::string> calls;
    std::vector<std::string>* log = &calls;

    CallResult<std::uint64_t> create_reservation(std::uint16_t port) override {
        note("create_reservation " + std::to_string(port));
        if (!present) return std::unexpected(error_proc_not_found);
        if (create_error != 0) return std::unexpected(create_error);
        if (reserved) return std::unexpected(error_sharing_violation);
        reserved = port;
        return token;
    }
    CallResult<std::uint64_t> find_reservation(std::uint16_t port) override {
        note("find_reservation " + std::to_string(port));
        if (!present) return std::unexpected(error_proc_not_found);
        if (find_error != 0) return std::unexpected(find_error);
        if (reserved != port) return std::unexpected(error_not_found);
        return token;
    }
    CallResult<> delete_reservation(std::uint16_t port) override {
        note("delete_reservation " + std::to_string(port));
        if (!present) return std::unexpected(error_proc_not_found);
        if (delete_error != 0) return std::unexpected(delete_error);
        if (reserved != port) return std::unexpected(error_not_found);
        reserved.reset();
        return {};
    }
    CallResult<std::uint16_t> recorded_port() override {
        note("recorded_port");
        if (!recorded) return std::unexpected(error_file_not_found);
        return *recorded;
    }
    CallResult<> record_port(std::uint16_t port) override {
        note("record_port " + std::to_string(port));
        if (record_error != 0) return std::unexpected(record_error);
        recorded = port;
        return {};
    }
    CallResult<> forget_port() override {
        note("forget_port");
        recorded.reset();
        return {};
    }
    std::string describe_error(std::uint32_t code) override {
        return "system text " + std::to_string(code) + " (os error " + std::to_string(code) + ")";
    }

private:
    static constexpr std::uint64_t token = 0x70c;
    void note(std::string call) { log->push_back(std::move(call)); }
};

}  // namespace helper::service::testing
