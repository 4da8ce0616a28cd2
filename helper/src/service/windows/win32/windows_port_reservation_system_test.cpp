/*
 * Checks the port reservation calls and the registry record separately. Fake functions stand in
 * for the system's and log what they are given, so that byte order, count and error passing can be
 * seen without reserving a real port. The record's tests use a real key under HKEY_CURRENT_USER,
 * with no reservation functions at all. One further test builds the object as the helper does, and
 * runs only under Wine.
 */
#include "service/windows/win32/windows_port_reservation_system.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/windows/service_manager.h"

namespace helper::service {
namespace {

// What the reservation functions were given.
struct Call {
    std::string_view function;
    USHORT first_port;
    USHORT count;
    bool operator==(const Call&) const = default;
};

// The fakes write through this pointer without a check, so a test must set it before the first
// call and clear it before its vector goes away.
std::vector<Call>* calls = nullptr;
// Shared by all three fakes and kept between calls, so a test sets it before each group of calls
// that expects a given result.
ULONG answer = NO_ERROR;

ULONG WINAPI fake_create(USHORT first_port, USHORT count, PULONG64 token) {
    calls->push_back({"create", first_port, count});
    *token = 0x1234;
    // The token is written even when the answer is an error, so the tests also show that a token
    // is not returned beside a failure.
    return answer;
}

ULONG WINAPI fake_lookup(USHORT first_port, USHORT count, PULONG64 token) {
    calls->push_back({"lookup", first_port, count});
    *token = 0x5678;
    return answer;
}

ULONG WINAPI fake_delete(USHORT first_port, USHORT count) {
    calls->push_back({"delete", first_port, count});
    return answer;
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not, which tells the two
    // apart.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Neither Wine has the functions: the helper still loads (it does not import them), and each call
// reports them absent.
TEST(WindowsPortReservationSystem, UnderWineTheFunctionsAreAbsent) {
    // A persistent reservation outlasts the process, so the real functions must not be reached
    // from here.
    if (!under_wine()) GTEST_SKIP() << "Windows has the functions; creating one here would last";
    WindowsPortReservationSystem system;
    EXPECT_EQ(system.find_reservation(47890).error(), error_proc_not_found);
    EXPECT_EQ(system.create_reservation(47890).error(), error_proc_not_found);
    EXPECT_EQ(system.delete_reservation(47890).error(), error_proc_not_found);
}

// One port, in network byte order (47890 is 0xBB12); the token or the function's own error.
TEST(WindowsPortReservationSystem, PassesOnePortInNetworkOrderAndReturnsWhatTheSystemSays) {
    std::vector<Call> made;
    calls = &made;
    WindowsPortReservationSystem system({fake_create, fake_lookup, fake_delete},
                                        service_port_record());

    answer = NO_ERROR;
    EXPECT_EQ(system.create_reservation(47890), 0x1234u);
    EXPECT_EQ(system.find_reservation(47890), 0x5678u);
    EXPECT_TRUE(system.delete_reservation(47890));
    answer = ERROR_SHARING_VIOLATION;
    EXPECT_EQ(system.create_reservation(47890).error(), error_sharing_violation);
    answer = ERROR_NOT_FOUND;
    EXPECT_EQ(system.find_reservation(47890).error(), error_not_found);
    EXPECT_EQ(system.delete_reservation(47890).error(), error_not_found);
    calls = nullptr;

    // Six entries, since calls answered with an error reached the system too. Comparing the whole
    // list also shows that nothing was tried twice.
    EXPECT_EQ(made, (std::vector<Call>{{"create", 0x12BB, 1},
                                       {"lookup", 0x12BB, 1},
                                       {"delete", 0x12BB, 1},
                                       {"create", 0x12BB, 1},
                                       {"lookup", 0x12BB, 1},
                                       {"delete", 0x12BB, 1}}));

    // With an empty set of calls each method must answer by itself; running this on Windows covers
    // what the Wine test cannot there.
    WindowsPortReservationSystem without({}, service_port_record());
    EXPECT_EQ(without.create_reservation(47890).error(), error_proc_not_found);
    EXPECT_EQ(without.find_reservation(47890).error(), error_proc_not_found);
    EXPECT_EQ(without.delete_reservation(47890).error(), error_proc_not_found);
}

// The record in a key of the test's own, as it lies under the service's key.
class PortRecord : public ::testing::Test {
protected:
    // Runs after each test, including those that made no key, so the result is ignored.
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

    bool make_key() {
        HKEY raw = nullptr;
        const LSTATUS made =
            RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &raw, nullptr);
        const UniqueRegistryKey key(raw);
        return made == ERROR_SUCCESS;
    }
    bool key_exists() {
        HKEY raw = nullptr;
        const LSTATUS opened =
            RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, &raw);
        const UniqueRegistryKey key(raw);
        return opened == ERROR_SUCCESS;
    }
    // Writes the value directly, because record_port() takes 16 bits and could not store the
    // out-of-range numbers.
    void set_raw(DWORD value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), L"ReservedTcpPort", REG_DWORD, &value,
                        sizeof(value));
    }

    // The process id keeps test programs that run at the same time out of each other's key.
    const std::wstring key_ =
        L"Software\\VelmoraTests\\PortRecord-" + std::to_wstring(GetCurrentProcessId());
    // Declared after key_, which it copies: members are initialized in the order they are
    // declared.
    WindowsPortReservationSystem system_{{}, {HKEY_CURRENT_USER, key_, L"ReservedTcpPort"}};
};

TEST_F(PortRecord, IsNeverWrittenWithoutTheServicesKey) {
    // Opening the key fails before anything is written, and the next check shows that the attempt
    // did not create it.
    EXPECT_EQ(system_.record_port(47890).error(), error_file_not_found);
    EXPECT_FALSE(key_exists());
    EXPECT_EQ(system_.recorded_port().error(), error_file_not_found);
}

TEST_F(PortRecord, KeepsThePortUntilForgotten) {
    ASSERT_TRUE(make_key());
    EXPECT_EQ(system_.recorded_port().error(), error_file_not_found);
    ASSERT_TRUE(system_.record_port(47890));
    EXPECT_EQ(system_.recorded_port(), 47890);
    ASSERT_TRUE(system_.forget_port());
    EXPECT_EQ(system_.recorded_port().error(), error_file_not_found);
    EXPECT_TRUE(key_exists());
}

// A value that names no port names nothing to delete.
TEST_F(PortRecord, AValueOutsideThePortsIsNoRecord) {
    ASSERT_TRUE(make_key());
    // The number on each side of the valid range, then the largest DWORD, which would become port
    // 65535 if it were cut to 16 bits.
    for (const DWORD value : {0ul, 65536ul, 0xFFFFFFFFul}) {
        set_raw(value);
        EXPECT_EQ(system_.recorded_port().error(), static_cast<std::uint32_t>(ERROR_INVALID_DATA))
            << value;
    }
}

}  // namespace
}  // namespace helper::service
