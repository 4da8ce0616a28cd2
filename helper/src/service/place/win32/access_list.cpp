/*
 * Turns a Windows access list into plain AccessEntry values that no longer point into the list. It
 * walks the list by index, and the type byte of an entry decides how far into it the code reads:
 * the header alone, the mask too, or also the SID, which becomes text.
 */
#include "service/place/win32/access_list.h"

#include <sddl.h>

#include "common/win32/unique_handle.h"

namespace helper::place {
namespace {

bool has_sid_after_mask(BYTE type) {
    return type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_DENIED_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE || type == ACCESS_DENIED_CALLBACK_ACE_TYPE;
}

// Every known entry type keeps its mask right after the header.
bool has_mask(BYTE type) {
    return has_sid_after_mask(type) || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
           type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE ||
           type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

}  // namespace

std::string sid_text(PSID sid) {
    LPWSTR raw = nullptr;
    if (!ConvertSidToStringSidW(sid, &raw)) return {};
    // ConvertSidToStringSidW allocates the string with LocalAlloc, so it is freed on return, after
    // the copy below is made.
    const UniqueLocal owned(raw);
    std::string text;
    for (const wchar_t* c = raw; *c != L'\0'; ++c) text += static_cast<char>(*c);  // ASCII
    return text;
}

CallResult<std::vector<AccessEntry>> access_entries(const ACL& list) {
    std::vector<AccessEntry> entries;
    for (DWORD index = 0; index < list.AceCount; ++index) {
        void* raw = nullptr;
        if (!GetAce(const_cast<ACL*>(&list), index, &raw)) {
            return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
        }
        const auto& header = *static_cast<const ACE_HEADER*>(raw);
        AccessEntry entry{header.AceType, header.AceFlags, 0, {}};
        // An entry of another type is still listed, with mask 0 and no trustee, so the caller sees
        // its type.
        if (has_mask(header.AceType)) {
            // Allow and deny entries, conditional and object ones alike, start as
            // ACCESS_ALLOWED_ACE.
            const auto& body = *static_cast<const ACCESS_ALLOWED_ACE*>(raw);
            entry.mask = body.Mask;
            if (has_sid_after_mask(header.AceType)) {
                // SidStart is the SID's first DWORD, so its address is the SID's own.
                entry.trustee = sid_text(const_cast<DWORD*>(&body.SidStart));
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace helper::place
