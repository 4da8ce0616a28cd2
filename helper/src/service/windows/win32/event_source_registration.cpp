/*
 * Adds and removes the registry key that names an event source of the Application log. Registering
 * creates the key, or opens the one already there, then sets its two values in turn and stops at
 * the first error, so registering again overwrites them. Both operations build the path from the
 * name alone, so removal needs the name that was registered.
 */
#include "service/windows/win32/event_source_registration.h"

#include <windows.h>

#include <string>

#include "common/win32/text.h"
#include "common/win32/unique_handle.h"

namespace helper::service {
namespace {

std::wstring source_key(std::string_view name) {
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + utf8_to_utf16(name);
}

CallResult<> outcome(LSTATUS status) {
    if (status != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(status));
    return {};
}

}  // namespace

CallResult<> register_application_event_source(std::string_view name,
                                               std::u16string_view message_file) {
    HKEY raw = nullptr;
    const LSTATUS created =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, source_key(name).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (created != ERROR_SUCCESS) return outcome(created);
    const UniqueRegistryKey key(raw);

    const std::wstring file(message_file.begin(), message_file.end());
    // RegSetValueExW takes a size in bytes that includes the closing null: a path of 10 characters
    // gives (10 + 1) * 2 = 22.
    const auto file_bytes = static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t));
    if (auto set = outcome(RegSetValueExW(key.get(), L"EventMessageFile", 0, REG_EXPAND_SZ,
                                          reinterpret_cast<const BYTE*>(file.c_str()), file_bytes));
        !set) {
        return set;
    }
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    return outcome(RegSetValueExW(key.get(), L"TypesSupported", 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&types), sizeof(types)));
}

CallResult<> remove_application_event_source(std::string_view name) {
    // The tree call deletes the key together with its values and any subkeys.
    return outcome(RegDeleteTreeW(HKEY_LOCAL_MACHINE, source_key(name).c_str()));
}

}  // namespace helper::service
