/*
 * Checks what WindowsServiceManager hands to the Win32 service calls and what it gives back when
 * they fail. The fixture passes three replacement functions to its constructor; each copies its
 * arguments into a vector of the running test through a file-level pointer, then succeeds or fails
 * as failing_with says. Tests call the manager first and read the recorded entries afterwards. The
 * process test stands apart: it uses the default calls and needs a live service manager, a running
 * PlugPlay service and the right to start a child process.
 */
#include "service/windows/win32/windows_service_manager.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace helper::service {
namespace {

using namespace std::chrono_literals;

// What ChangeServiceConfig2W was given, copied out of its structures.
struct Configured {
    DWORD level = 0;
    std::wstring description;
    DWORD reset_period = 0;
    std::vector<std::pair<SC_ACTION_TYPE, DWORD>> actions;
    bool reboot_message_or_command = false;
    BOOL on_error_exit = FALSE;
};

// The replaced calls are plain function pointers and can carry no object, so they find the running
// test's vectors through pointers like this one. It is null outside a ServiceConfiguration test,
// and the replacements write through it unchecked.
std::vector<Configured>* configured = nullptr;
// Zero lets the replaced calls succeed; any other value becomes the last error of each call until
// it is set again or TearDown() clears it.
DWORD failing_with = 0;
const SC_HANDLE fake_service = reinterpret_cast<SC_HANDLE>(0x5e7);

BOOL WINAPI change_config(SC_HANDLE service, DWORD level, LPVOID info) {
    EXPECT_EQ(service, fake_service);
    Configured entry;
    entry.level = level;
    if (level == SERVICE_CONFIG_DESCRIPTION) {
        entry.description = static_cast<SERVICE_DESCRIPTIONW*>(info)->lpDescription;
    } else if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
        const auto* actions = static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
        entry.reset_period = actions->dwResetPeriod;
        for (DWORD i = 0; i < actions->cActions; ++i) {
            entry.actions.emplace_back(actions->lpsaActions[i].Type, actions->lpsaActions[i].Delay);
        }
        entry.reboot_message_or_command =
            actions->lpRebootMsg != nullptr || actions->lpCommand != nullptr;
    } else if (level == SERVICE_CONFIG_FAILURE_ACTIONS_FLAG) {
        entry.on_error_exit =
            static_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(info)->fFailureActionsOnNonCrashFailures;
    }
    configured->push_back(std::move(entry));
    if (failing_with != 0) {
        SetLastError(failing_with);
        return FALSE;
    }
    return TRUE;
}

// What ChangeServiceConfigW was given; null texts are kept apart from empty ones, since null
// leaves a value as it was.
struct Registered {
    DWORD type = 0;
    DWORD start = 0;
    DWORD error_control = 0;
    std::optional<std::wstring> image_path, group, dependencies, account, password, display_name;
    bool asks_for_tag = false;
};

std::optional<std::wstring> text(const wchar_t* value) {
    if (value == nullptr) return std::nullopt;
    return std::wstring(value);
}

// A double-null-terminated list, with '|' between its entries.
std::optional<std::wstring> text_list(const wchar_t* value) {
    if (value == nullptr) return std::nullopt;
    std::wstring list;
    // Each step skips one entry and its null, and an empty entry ends the list: A, null, B, null,
    // null gives A|B. A lone empty string gives an empty list, which stays distinct from nullopt.
    for (const wchar_t* entry = value; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        if (!list.empty()) list += L'|';
        list += entry;
    }
    return list;
}

std::vector<Registered>* registered = nullptr;

BOOL WINAPI change_registration(SC_HANDLE service, DWORD type, DWORD start, DWORD error_control,
                                LPCWSTR image_path, LPCWSTR group, LPDWORD tag,
                                LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                                LPCWSTR display_name) {
    EXPECT_EQ(service, fake_service);
    // Filled by position, so this order must follow the fields of Registered: six of them share
    // one type, and a swap would compile.
    registered->push_back(Registered{type, start, error_control, text(image_path), text(group),
                                     text_list(dependencies), text(account), text(password),
                                     text(display_name), tag != nullptr});
    if (failing_with != 0) {
        SetLastError(failing_with);
        return FALSE;
    }
    return TRUE;
}

// What SetServiceObjectSecurity was given: which parts, the owner and the access list's entries.
struct Secured {
    SECURITY_INFORMATION parts = 0;
    bool owner_is_administrators = false;
    std::vector<std::pair<WELL_KNOWN_SID_TYPE, DWORD>> allowed;  // trustee, rights
};

std::vector<Secured>* secured = nullptr;

BOOL WINAPI set_security(SC_HANDLE service, SECURITY_INFORMATION parts,
                         PSECURITY_DESCRIPTOR descriptor) {
    EXPECT_EQ(service, fake_service);
    Secured entry;
    entry.parts = parts;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner != nullptr) {
        entry.owner_is_administrators = IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    }
    BOOL present = FALSE;
    PACL list = nullptr;
    // An absent list and a null one both leave allowed empty; the recorded parts still show
    // whether a list was announced.
    if (GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) && list != nullptr) {
        for (DWORD i = 0; i < list->AceCount; ++i) {
            void* raw = nullptr;
            if (!GetAce(list, i, &raw)) break;
            const auto& ace = *static_cast<const ACCESS_ALLOWED_ACE*>(raw);
            EXPECT_EQ(ace.Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
            // SidStart is the first word of the SID stored inside the entry, so its address is the
            // trustee's SID.
            PSID trustee = const_cast<DWORD*>(&ace.SidStart);
            // Stays WinNullSid when the trustee is none of the four below, so a stranger in the
            // list makes the test's comparison fail.
            WELL_KNOWN_SID_TYPE kind = WinNullSid;
            for (const auto known : {WinLocalSystemSid, WinBuiltinAdministratorsSid,
                                     WinInteractiveSid, WinServiceSid}) {
                if (IsWellKnownSid(trustee, known)) kind = known;
            }
            entry.allowed.emplace_back(kind, ace.Mask);
        }
    }
    secured->push_back(std::move(entry));
    if (failing_with != 0) {
        SetLastError(failing_with);
        return FALSE;
    }
    return TRUE;
}

// Points the replaced calls at this test's own vectors. GoogleTest builds a new fixture for each
// test, so the records start empty, and TearDown() drops the pointers and failing_with before the
// vectors go away.
class ServiceConfiguration : public ::testing::Test {
protected:
    void SetUp() override {
        configured = &entries_;
        registered = &registrations_;
        secured = &security_;
    }
    void TearDown() override {
        configured = nullptr;
        registered = nullptr;
        secured = nullptr;
        failing_with = 0;
    }
    WindowsServiceManager scm_{
        ServiceConfigCalls{change_config, change_registration, set_security}};
    std::vector<Configured> entries_;
    std::vector<Registered> registrations_;
    std::vector<Secured> security_;
};

// An update leaves nothing of what the registration was given since it was made: no group, no
// dependencies, the account LocalSystem.
TEST_F(ServiceConfiguration, AnUpdateGivesTheWholeRegistrationAndClearsTheRest) {
    ASSERT_TRUE(scm_.change_service(fake_service,
                                    ServiceRegistration{
                                        .name = "NimbrelHelperService",
                                        .display_name = "NimbrelHelperService",
                                        .desired_access = 0x16,
                                        .service_type = 0x10,
                                        .start_type = 2,
                                        .error_control = 1,
                                        .image_path = u"\"C:\\Program Files\\V\\helper.exe\"",
                                    }));
    ASSERT_EQ(registrations_.size(), 1u);
    const auto& given = registrations_[0];
    EXPECT_EQ((std::vector<DWORD>{given.type, given.start, given.error_control}),
              (std::vector<DWORD>{0x10, 2, 1}));
    EXPECT_EQ(given.image_path, L"\"C:\\Program Files\\V\\helper.exe\"");
    // Empty but not null: had null been passed, the optional would be nullopt and unequal to an
    // empty text. The same holds for the dependencies and the password.
    EXPECT_EQ(given.group, L"");
    EXPECT_EQ(given.dependencies, L"");
    // The registration above sets no account, yet one must be given: null would keep whatever
    // account the service had.
    EXPECT_EQ(given.account, L"LocalSystem");
    EXPECT_EQ(given.password, L"");
    EXPECT_EQ(given.display_name, L"NimbrelHelperService");
    EXPECT_FALSE(given.asks_for_tag);

    failing_with = ERROR_SERVICE_MARKED_FOR_DELETE;
    EXPECT_EQ(scm_.change_service(fake_service, ServiceRegistration{}).error(), 1072u);
}

TEST_F(ServiceConfiguration, DescriptionFailureActionsAndTheirFlagReachTheServiceManager) {
    // The three escaped bytes are UTF-8 for U+2014, so the wide text expected below shows the
    // conversion to UTF-16 as well.
    ASSERT_TRUE(scm_.set_description(fake_service, "Starts the Core \xE2\x80\x94 here."));
    ASSERT_TRUE(scm_.set_failure_actions(fake_service, FailureActions{24h, {5s, 10s, 30s}}));
    ASSERT_TRUE(scm_.set_failure_actions_flag(fake_service, true));

    ASSERT_EQ(entries_.size(), 3u);
    EXPECT_EQ(entries_[0].level, DWORD{SERVICE_CONFIG_DESCRIPTION});
    EXPECT_EQ(entries_[0].description, L"Starts the Core \u2014 here.");
    EXPECT_EQ(entries_[1].level, DWORD{SERVICE_CONFIG_FAILURE_ACTIONS});
    // The reset period is counted in seconds, 24 * 3600 = 86400, while the delays are in
    // milliseconds, so 5s becomes 5000.
    EXPECT_EQ(entries_[1].reset_period, 86400u);
    EXPECT_EQ(
        entries_[1].actions,
        (std::vector<std::pair<SC_ACTION_TYPE, DWORD>>{
            {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 10000}, {SC_ACTION_RESTART, 30000}}));
    EXPECT_FALSE(entries_[1].reboot_message_or_command);
    EXPECT_EQ(entries_[2].level, DWORD{SERVICE_CONFIG_FAILURE_ACTIONS_FLAG});
    EXPECT_TRUE(entries_[2].on_error_exit);
}

// The installer's descriptor, as the service manager receives it: owner and list, and no one but
// SYSTEM and Administrators may start, stop, reconfigure, re-permit or delete the service.
TEST_F(ServiceConfiguration, TheDefaultSecurityReachesTheServiceManagerAsOwnerAndList) {
    // The text reads as owner BA, then D: with four entries. In SYSTEM's entry RP, WP and DT are
    // start, stop and pause (0x10, 0x20, 0x40), which the entries for IU and SU lack.
    ASSERT_TRUE(scm_.set_security(fake_service,
                                  "O:BAD:(A;;CCLCSWRPWPDTLOCRRC;;;SY)"
                                  "(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWLOCRRC;;;IU)"
                                  "(A;;CCLCSWLOCRRC;;;SU)"));
    ASSERT_EQ(security_.size(), 1u);
    EXPECT_EQ(security_[0].parts,
              SECURITY_INFORMATION{OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION});
    EXPECT_TRUE(security_[0].owner_is_administrators);
    // Together 0x2018D: CC, LC, SW, LO and CR give 0x1, 0x4, 0x8, 0x80 and 0x100, and RC gives
    // 0x20000.
    constexpr DWORD query_only = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                 SERVICE_ENUMERATE_DEPENDENTS | SERVICE_INTERROGATE |
                                 SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
    EXPECT_EQ(
        security_[0].allowed,
        (std::vector<std::pair<WELL_KNOWN_SID_TYPE, DWORD>>{
            {WinLocalSystemSid, query_only | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE},
            {WinBuiltinAdministratorsSid, SERVICE_ALL_ACCESS},
            {WinInteractiveSid, query_only},
            {WinServiceSid, query_only}}));

    // Refused before it reaches the service manager (Windows says 1336, Wine 87).
    EXPECT_FALSE(scm_.set_security(fake_service, "not a descriptor"));
    EXPECT_EQ(security_.size(), 1u);
}

// The previous helper process: its ID from the service manager, and its end awaited on a handle.
TEST(ServiceProcesses, AServiceProcessIsReadOpenedAndAwaited) {
    WindowsServiceManager scm;
    // Wine's Plug and Play service runs in a process of its own, Windows' in a shared host.
    const auto manager = scm.open_manager(SC_MANAGER_CONNECT);
    ASSERT_TRUE(manager) << manager.error();
    const auto service = scm.open_service(*manager, "PlugPlay", SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service) << service.error();
    const auto pid = scm.query_process_id(*service);
    // Both handles are closed before the result is asserted, as a failed ASSERT leaves the test at
    // once.
    scm.close(*service);
    scm.close(*manager);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_NE(*pid, 0u);

    // A process that has not run yet, then is ended.
    wchar_t own[MAX_PATH];
    ASSERT_NE(GetModuleFileNameW(nullptr, own, MAX_PATH), 0u);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    // Quoted because the path may hold spaces. The string must be writable, as CreateProcessW may
    // change the command line in place.
    std::wstring command = L"\"" + std::wstring(own) + L"\" --gtest_list_tests";
    // Suspended and never resumed, so the child cannot end by itself before the wait of 0 ms
    // below.
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &child));
    // A handle apart from child.hProcess: it stays valid when that one is closed, and keeps the
    // process object for the second wait.
    const auto opened = scm.open_process(child.dwProcessId);
    ASSERT_TRUE(opened) << opened.error();
    // Compared as a whole result: an error would equal neither false nor true.
    EXPECT_EQ(scm.wait_for_process(*opened, 0ms), false);
    // Termination may finish after the call returns, so the next wait allows up to 10 s and
    // returns once the process ends.
    TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(scm.wait_for_process(*opened, 10s), true);
    scm.close_process(*opened);

    // No process has the ID: Windows' IDs are multiples of 4.
    EXPECT_EQ(scm.open_process(0xFFFFFFF1u).error(), 87u);
}

TEST_F(ServiceConfiguration, AFailedCallGivesItsErrorCode) {
    // ERROR_INVALID_LEVEL is 124 and ERROR_ACCESS_DENIED is 5; the replacement sets them as the
    // last error, which must come back in the result.
    failing_with = ERROR_INVALID_LEVEL;
    EXPECT_EQ(scm_.set_failure_actions_flag(fake_service, true).error(), 124u);
    failing_with = ERROR_ACCESS_DENIED;
    EXPECT_EQ(scm_.set_description(fake_service, "x").error(), 5u);
    EXPECT_EQ(scm_.set_failure_actions(fake_service, FailureActions{}).error(), 5u);
}

}  // namespace
}  // namespace helper::service
