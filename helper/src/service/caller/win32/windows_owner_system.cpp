/*
 * Answers who owns a TCP connection and what that process is, by way of Win32 calls. A caller
 * reads a table to get a PID, opens that process, asks for its image path and token facts with the
 * handle, and then closes it. Failures come back as Win32 error codes in the CallResult. The only
 * state kept between calls is a size hint for each of the two tables.
 */
#include "service/caller/win32/windows_owner_system.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/win32/path_call.h"
#include "common/win32/unique_handle.h"
#include "service/caller/windows_paths.h"

namespace helper::caller {

// The portable code's copies of the SDK's numbers.
static_assert(tcp_state_closed == MIB_TCP_STATE_CLOSED);
static_assert(tcp_state_listen == MIB_TCP_STATE_LISTEN);
static_assert(tcp_state_established == MIB_TCP_STATE_ESTAB);
static_assert(tcp_state_fin_wait1 == MIB_TCP_STATE_FIN_WAIT1);
static_assert(tcp_state_fin_wait2 == MIB_TCP_STATE_FIN_WAIT2);
static_assert(tcp_state_time_wait == MIB_TCP_STATE_TIME_WAIT);
static_assert(tcp_state_delete_tcb == MIB_TCP_STATE_DELETE_TCB);
static_assert(low_integrity == SECURITY_MANDATORY_LOW_RID);
static_assert(medium_integrity == SECURITY_MANDATORY_MEDIUM_RID);
static_assert(high_integrity == SECURITY_MANDATORY_HIGH_RID);
static_assert(system_integrity == SECURITY_MANDATORY_SYSTEM_RID);

namespace {

// A flood of connections grows the table while it is read: each round asks for the size the last
// one was told plus headroom, and rounds go on while it still grows, up to a bound that only a
// table growing by a quarter and more than a hundred rows every time could pass.
constexpr int table_read_attempts = 12;
// At 24 bytes a row this adds 3072 bytes.
constexpr std::size_t headroom_rows = 128;

std::uint32_t last_error() { return static_cast<std::uint32_t>(GetLastError()); }

// Only the pointer is passed on: a view need not end in a null, so the caller must hand over the
// length too or use a terminated string.
const wchar_t* wide(std::u16string_view text) {
    return reinterpret_cast<const wchar_t*>(text.data());
}

std::u16string from_wide(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

Ipv4Endpoint endpoint_of(DWORD network_address, DWORD network_port) {
    // The table keeps both in network byte order; the port in the low 16 bits.
    return {ntohl(network_address), ntohs(static_cast<u_short>(network_port))};
}

// Bytes for `size` bytes of table and then some, in DWORDs (the table's alignment).
std::size_t with_headroom(std::size_t size) {
    // The final 1 makes up for the division rounding down. A hint of 0 gives 3072 / 4 + 1 = 769
    // DWORDs; 1000 rows (24004 bytes) give 33077 / 4 + 1 = 8270.
    return (size + size / 4 + headroom_rows * sizeof(MIB_TCPROW_OWNER_PID)) / sizeof(DWORD) + 1;
}

// `size_hint` carries the last size from one read to the next, so that a read usually takes one
// call: each call of the table's read costs time for every row.
CallResult<std::vector<TcpOwnerRow>> read_tcp_table(TCP_TABLE_CLASS table_class,
                                                    std::atomic<std::size_t>& size_hint) {
    // Concurrent reads may overwrite each other's hint; a hint that is too small costs another
    // round, not a wrong answer.
    std::vector<DWORD> buffer(with_headroom(size_hint.load()));
    for (int attempt = 0; attempt < table_read_attempts; ++attempt) {
        // Set anew in each round, since the call overwrites it with the size it needs.
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(DWORD));
        const DWORD status =
            GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, table_class, 0);
        if (status == ERROR_INSUFFICIENT_BUFFER) {
            // Stored at once, so that another read starting now also profits from the larger size.
            size_hint.store(size);
            buffer.resize(with_headroom(size));
            continue;
        }
        if (status != NO_ERROR) return std::unexpected(static_cast<std::uint32_t>(status));
        const auto& table = *reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
        // The size of the rows really returned, so the hint shrinks again after a flood has
        // passed.
        size_hint.store(sizeof(DWORD) + table.dwNumEntries * sizeof(MIB_TCPROW_OWNER_PID));
        std::vector<TcpOwnerRow> rows;
        rows.reserve(table.dwNumEntries);
        for (DWORD i = 0; i < table.dwNumEntries; ++i) {
            const auto& row = table.table[i];
            rows.push_back({endpoint_of(row.dwLocalAddr, row.dwLocalPort),
                            endpoint_of(row.dwRemoteAddr, row.dwRemotePort), row.dwState,
                            row.dwOwningPid});
        }
        return rows;
    }
    // The table outgrew the buffer in each of the rounds; the caller gets an error rather than
    // part of a table.
    return std::unexpected(std::uint32_t{ERROR_INSUFFICIENT_BUFFER});
}

// GetTokenInformation's variable-sized answer, in storage aligned for the SIDs it points into.
CallResult<std::vector<std::uint64_t>> token_information(HANDLE token,
                                                         TOKEN_INFORMATION_CLASS what) {
    // The first call passes no buffer, so it is expected to fail with ERROR_INSUFFICIENT_BUFFER
    // and leave the needed length in `size`; other errors are real ones.
    DWORD size = 0;
    if (!GetTokenInformation(token, what, nullptr, 0, &size)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) return std::unexpected(std::uint32_t{error});
    }
    // Rounded up to whole 8-byte elements and never empty: 28 bytes give 28 / 8 + 1 = 4 elements,
    // or 32 bytes.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    if (!GetTokenInformation(token, what, buffer.data(),
                             static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &size)) {
        return std::unexpected(last_error());
    }
    // The structure inside holds pointers into this same storage. Moving the vector keeps them
    // valid, but a copy's pointers would still lead into the original, so callers read the SIDs
    // while this result lives.
    return buffer;
}

// The level is the last sub-authority of the label's SID: S-1-16-8192 gives 8192, which is medium.
CallResult<std::uint32_t> integrity_level(HANDLE token) {
    const auto label = token_information(token, TokenIntegrityLevel);
    if (!label) return std::unexpected(label.error());
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label->data())->Label.Sid;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    // Without this test, count - 1 would ask for a sub-authority that does not exist.
    if (count == 0) return std::unexpected(std::uint32_t{ERROR_INVALID_SID});
    return static_cast<std::uint32_t>(*GetSidSubAuthority(sid, count - 1u));
}

// TOKEN_ELEVATION has a fixed size, so one call does without the sizing round of
// token_information.
CallResult<bool> is_elevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) {
        return std::unexpected(last_error());
    }
    return elevation.TokenIsElevated != 0;
}

// A deny-only entry (the filtered token of an administrator who has not elevated) does not count.
CallResult<bool> has_enabled_administrators(HANDLE token) {
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sid_size = sizeof(administrators);
    // The group is built in to each system, so its SID needs no domain, hence the null.
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sid_size)) {
        return std::unexpected(last_error());
    }
    const auto groups = token_information(token, TokenGroups);
    if (!groups) return std::unexpected(groups.error());
    const auto& list = *reinterpret_cast<const TOKEN_GROUPS*>(groups->data());
    for (DWORD i = 0; i < list.GroupCount; ++i) {
        const auto& group = list.Groups[i];
        // The first entry with the group's SID decides the answer; a token without such an entry
        // gives false, not an error.
        if (!EqualSid(group.Sid, administrators)) continue;
        return (group.Attributes & SE_GROUP_ENABLED) != 0 &&
               (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0;
    }
    return false;
}

CallResult<bool> is_local_system(HANDLE token) {
    const auto user = token_information(token, TokenUser);
    if (!user) return std::unexpected(user.error());
    return IsWellKnownSid(reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid,
                          WinLocalSystemSid) != FALSE;
}

class WindowsOwnerSystem final : public OwnerSystem {
public:
    CallResult<std::vector<TcpOwnerRow>> connections() override {
        return read_tcp_table(TCP_TABLE_OWNER_PID_ALL, connections_size_);
    }

    CallResult<std::vector<TcpOwnerRow>> listeners() override {
        return read_tcp_table(TCP_TABLE_OWNER_PID_LISTENER, listeners_size_);
    }

    CallResult<Process> open_process(std::uint32_t pid) override {
        // This narrow right is enough for both the image path and the token query, and is granted
        // for more processes than the full query right. Failure is a null handle here, not
        // INVALID_HANDLE_VALUE.
        const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (process == nullptr) return std::unexpected(last_error());
        return process;
    }

    CallResult<std::u16string> image_path(Process process) override {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            // In: the buffer's size in units. Out: the length written, without the terminating
            // null, which is why it can serve as the string's length.
            DWORD length = static_cast<DWORD>(buffer.size());
            if (QueryFullProcessImageNameW(process, 0, buffer.data(), &length)) {
                return from_wide(buffer.data(), length);
            }
            const DWORD error = GetLastError();
            // The buffer doubles from 260 units (520, 1040 and so on) only while it is too small;
            // reaching max_path_units ends the loop with the error.
            if (error != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= max_path_units) {
                return std::unexpected(std::uint32_t{error});
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    CallResult<TokenFacts> token_facts(Process process) override {
        HANDLE raw = nullptr;
        if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return std::unexpected(last_error());
        // Closes the token on each return below. One failed query fails the whole answer, so a
        // caller never sees half-filled facts.
        const UniqueHandle token(raw);
        const auto level = integrity_level(token.get());
        if (!level) return std::unexpected(level.error());
        const auto elevated = is_elevated(token.get());
        if (!elevated) return std::unexpected(elevated.error());
        const auto administrators = has_enabled_administrators(token.get());
        if (!administrators) return std::unexpected(administrators.error());
        const auto system = is_local_system(token.get());
        if (!system) return std::unexpected(system.error());
        return TokenFacts{*level, *elevated, *administrators, *system};
    }

    void close(Process process) override { CloseHandle(process); }

    // Ordinal, with both sides upper-cased by the system's own table, as the file system does.
    bool same_path(std::u16string_view a, std::u16string_view b) override {
        // Views need no terminator here as the lengths are given. Only the text is compared: the
        // short and long forms of one path count as different.
        return CompareStringOrdinal(wide(a), static_cast<int>(a.size()), wide(b),
                                    static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    }

    CallResult<std::u16string> long_path(std::u16string_view path) override {
        return full_long_path(without_verbatim_prefix(path));
    }

    CallResult<std::u16string> short_path(std::u16string_view path) override {
        // The copy supplies the terminating null that GetShortPathNameW needs, and it must outlive
        // the lambda, which holds only a pointer into it.
        const std::u16string given(path);
        const auto* in = wide(given);
        return grown_text(
            [in](wchar_t* out, DWORD size) { return GetShortPathNameW(in, out, size); });
    }

private:
    // Kept apart because the full table is usually much longer than the listeners' one. Zero makes
    // the first read start with the headroom alone.
    std::atomic<std::size_t> connections_size_{0};
    std::atomic<std::size_t> listeners_size_{0};
};

}  // namespace

std::unique_ptr<OwnerSystem> make_windows_owner_system() {
    return std::make_unique<WindowsOwnerSystem>();
}

}  // namespace helper::caller
