/*
 * Answers the PlaceSystem questions with live Win32 calls and keeps nothing between them, so an
 * answer holds for the moment it was taken. The element method does the most: it opens one handle
 * and takes attributes, final path, owner and access list from it, so that all four describe the
 * same object even if the path is renamed meanwhile. Calls that return a CallResult pass on the
 * Windows error code, while full_path and account_name fall back to their input. The
 * static_asserts stop the build when a portable constant differs from the SDK's.
 */
#include "service/place/win32/windows_place_system.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "common/win32/system_error.h"
#include "common/win32/path_call.h"
#include "common/win32/text.h"
#include "common/win32/unique_handle.h"
#include "service/caller/windows_paths.h"
#include "service/place/win32/access_list.h"

namespace helper::place {

// The portable code's copies of the SDK's numbers.
static_assert(file_write_data == FILE_WRITE_DATA && file_write_data == FILE_ADD_FILE);
static_assert(file_append_data == FILE_APPEND_DATA && file_append_data == FILE_ADD_SUBDIRECTORY);
static_assert(file_write_ea == FILE_WRITE_EA);
static_assert(file_delete_child == FILE_DELETE_CHILD);
static_assert(file_write_attributes == FILE_WRITE_ATTRIBUTES);
static_assert(delete_right == DELETE);
static_assert(write_dac == WRITE_DAC);
static_assert(write_owner == WRITE_OWNER);
static_assert(generic_all == GENERIC_ALL);
static_assert(generic_execute == GENERIC_EXECUTE);
static_assert(generic_write == GENERIC_WRITE);
static_assert(generic_read == GENERIC_READ);
static_assert(file_generic_read == FILE_GENERIC_READ);
static_assert(file_generic_write == FILE_GENERIC_WRITE);
static_assert(file_generic_execute == FILE_GENERIC_EXECUTE);
static_assert(file_all_access == FILE_ALL_ACCESS);
static_assert(access_allowed_ace_type == ACCESS_ALLOWED_ACE_TYPE);
static_assert(access_denied_ace_type == ACCESS_DENIED_ACE_TYPE);
static_assert(access_allowed_object_ace_type == ACCESS_ALLOWED_OBJECT_ACE_TYPE);
static_assert(access_denied_object_ace_type == ACCESS_DENIED_OBJECT_ACE_TYPE);
static_assert(access_allowed_callback_ace_type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE);
static_assert(access_denied_callback_ace_type == ACCESS_DENIED_CALLBACK_ACE_TYPE);
static_assert(access_allowed_callback_object_ace_type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE);
static_assert(access_denied_callback_object_ace_type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE);
static_assert(inherit_only_ace == INHERIT_ONLY_ACE);
static_assert(file_attribute_reparse_point == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(drive_unknown == DRIVE_UNKNOWN);
static_assert(drive_no_root_dir == DRIVE_NO_ROOT_DIR);
static_assert(drive_removable == DRIVE_REMOVABLE);
static_assert(drive_fixed == DRIVE_FIXED);
static_assert(drive_remote == DRIVE_REMOTE);
static_assert(drive_cdrom == DRIVE_CDROM);
static_assert(drive_ramdisk == DRIVE_RAMDISK);

namespace {

// The code is read while the return value is built, before the caller's local handles are closed
// and could overwrite it.
std::unexpected<std::uint32_t> last_error() {
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
}

// Both character types are 16 bits wide on Windows, so only the pointer's type changes. It takes a
// string, not a view, because the calls need a terminating null; the pointer lasts as long as
// `text` does.
const wchar_t* wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string from_wide(const wchar_t* text, std::size_t length) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

// The path the handle reached, with the drive letter Windows knows the volume by.
CallResult<std::u16string> final_path(HANDLE file) {
    // GetFinalPathNameByHandleW returns the length written, or the size it needs when the buffer
    // is too small.
    const auto path = grown_text([file](wchar_t* out, DWORD size) {
        return GetFinalPathNameByHandleW(file, out, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!path) return path;
    // The call answers in the form `\\?\C:\Apps`; without the prefix it compares with an ordinary
    // `C:\Apps`.
    return caller::without_verbatim_prefix(*path);
}

// The account the process runs as.
CallResult<std::string> process_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return last_error();
    const UniqueHandle token(raw);
    DWORD size = 0;
    // This call is expected to fail and only fills in `size`. If it leaves 0, the buffer still has
    // one element and the second call reports the error.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // Elements of 64 bits align the buffer for the pointer inside TOKEN_USER. The extra one covers
    // the remainder: 44 bytes give 5 + 1 elements, 48 bytes.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(),
                             static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t)), &size)) {
        return last_error();
    }
    // The SID lies inside `buffer`, so it is turned into text before the buffer goes.
    return sid_text(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

class WindowsPlaceSystem final : public PlaceSystem {
public:
    // The helper's own path, which the administrator who installs it chose: resolving it on disk
    // reaches nowhere a caller names. As given when a call fails: the decision then refuses
    // whatever is not a plain drive path.
    std::u16string full_path(std::u16string_view path) override {
        const auto full = full_long_path(caller::without_verbatim_prefix(path));
        return full ? *full : std::u16string(path);
    }

    CallResult<DriveFacts> drive(std::u16string_view root) override {
        const std::u16string root_path(root);
        DriveFacts facts;
        // GetDriveTypeW has no error return: a root that does not exist comes back as a type,
        // DRIVE_NO_ROOT_DIR, and is left for the decision to judge.
        facts.type = GetDriveTypeW(wide(root_path));
        // The letter and its colon, without the backslash.
        const std::u16string letter = root_path.substr(0, 2);
        // The buffer starts at 260 characters and doubles, to 520, 1040 and so on, while the call
        // says it is too small. Any other error, or a buffer already at max_path_units, ends the
        // loop with that error.
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            const DWORD length =
                QueryDosDeviceW(wide(letter), buffer.data(), static_cast<DWORD>(buffer.size()));
            if (length != 0) {
                // The first of the names it lists: what the letter stands for now.
                facts.device = from_wide(buffer.data(), wcsnlen(buffer.data(), length));
                return facts;
            }
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= max_path_units) {
                return last_error();
            }
            buffer.resize(buffer.size() * 2);
        }
    }

    CallResult<ElementFacts> element(std::u16string_view path) override {
        ElementFacts facts;
        // CreateFileW reads this copy, since a view need not end in a null. READ_CONTROL is what
        // reading the owner and access list takes, and without FILE_FLAG_BACKUP_SEMANTICS a folder
        // could not be opened at all.
        facts.path = path;
        // The element itself, never a link's target; others may go on using it meanwhile.
        const UniqueFileHandle file(CreateFileW(
            wide(facts.path), READ_CONTROL | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file) return last_error();
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(file.get(), &information)) return last_error();
        // As the open followed no link, a link shows its own attributes here, the reparse point
        // bit among them.
        facts.attributes = information.dwFileAttributes;
        auto reached = final_path(file.get());
        if (!reached) return std::unexpected(reached.error());
        facts.final_path = std::move(*reached);

        PSID owner = nullptr;
        PACL list = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD status = GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &list, nullptr, &descriptor);
        // GetSecurityInfo returns its error code directly, so GetLastError is not asked.
        if (status != ERROR_SUCCESS) return std::unexpected(static_cast<std::uint32_t>(status));
        // `owner` and `list` point into this one allocation, so it must outlive the reads below.
        const UniqueLocal owned(descriptor);
        facts.owner = owner == nullptr ? std::string() : sid_text(owner);
        // A null list means the object has no access list, which Windows treats as full access for
        // everyone; access_list then stays unset. A list with no entries grants nothing and
        // becomes an empty vector, so the two must not be merged.
        if (list != nullptr) {
            auto entries = access_entries(*list);
            if (!entries) return std::unexpected(entries.error());
            facts.access_list = std::move(*entries);
        }
        return facts;
    }

    // Wine's ntdll exports wine_get_version; Windows' does not.
    std::string stand_in_for_administrators() override {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return {};
        // A failed token read also gives the empty string, the same answer as on Windows, so no
        // account stands in.
        return process_user().value_or(std::string());
    }

    std::string account_name(std::string_view sid) override {
        PSID raw = nullptr;
        if (!ConvertStringSidToSidW(utf8_to_utf16(sid).c_str(), &raw)) return std::string(sid);
        const UniqueLocal owned(raw);
        wchar_t name[256];
        wchar_t domain[256];
        // The sizes go in as buffer capacities and come back as lengths without the null. A name
        // that does not fit fails the lookup, and the SID is returned instead.
        DWORD name_size = 256;
        DWORD domain_size = 256;
        SID_NAME_USE use{};
        if (!LookupAccountSidW(nullptr, raw, name, &name_size, domain, &domain_size, &use)) {
            return std::string(sid);
        }
        // Some well-known accounts have no domain: S-1-1-0 gives "Everyone", without a leading
        // backslash, while others read as domain, backslash, name.
        const std::wstring account =
            domain_size == 0 ? std::wstring(name) : std::wstring(domain) + L"\\" + name;
        return utf16_to_utf8_lossy(account);
    }

    // Ordinal, with both sides upper-cased by the system's own table, as the file system does.
    bool same_path(std::u16string_view a, std::u16string_view b) override {
        // The lengths are passed because views need not end in a null. Only text is compared:
        // `C:\Apps` equals `c:\APPS`, but a short 8.3 name differs from the long name of the same
        // folder. A failed call returns 0, which counts as different.
        return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()),
                                    static_cast<int>(a.size()),
                                    reinterpret_cast<const wchar_t*>(b.data()),
                                    static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
    }

    std::string describe_error(std::uint32_t code) override { return system_error_text(code); }
};

}  // namespace

std::unique_ptr<PlaceSystem> make_windows_place_system() {
    return std::make_unique<WindowsPlaceSystem>();
}

}  // namespace helper::place
