#include "service/place/place_decision.h"

namespace helper::place {
namespace {

constexpr std::u16string_view subst_prefix = u"\\??\\";

bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Allow entries grant rights; a callback entry may grant them under a condition, so it counts
// as granting them always.
bool grants(std::uint8_t type) {
    return type == access_allowed_ace_type || type == access_allowed_callback_ace_type;
}

// Deny entries only take rights away: not crediting them errs towards refusing.
bool denies(std::uint8_t type) {
    return type == access_denied_ace_type || type == access_denied_object_ace_type ||
           type == access_denied_callback_ace_type ||
           type == access_denied_callback_object_ace_type;
}

PlaceRefusal refusal(RefusalReason reason, std::u16string_view place) {
    PlaceRefusal refused;
    refused.reason = reason;
    refused.place = place;
    return refused;
}

}  // namespace

bool TrustedAccounts::may_own(std::string_view sid) const {
    return sid == administrators_sid || sid == system_sid || sid == trusted_installer_sid ||
           (!stand_in_.empty() && sid == stand_in_);
}

bool TrustedAccounts::may_hold_rights(std::string_view sid) const {
    return may_own(sid) || sid == creator_owner_sid || sid == owner_rights_sid;
}

std::uint32_t map_generic_rights(std::uint32_t mask) {
    std::uint32_t mapped = mask & ~(generic_read | generic_write | generic_execute | generic_all);
    if (mask & generic_read) mapped |= file_generic_read;
    if (mask & generic_write) mapped |= file_generic_write;
    if (mask & generic_execute) mapped |= file_generic_execute;
    if (mask & generic_all) mapped |= file_all_access;
    return mapped;
}

std::uint32_t rights_that_change(ElementRole role) {
    constexpr std::uint32_t replace = delete_right | write_dac | write_owner | file_delete_child;
    if (role == ElementRole::above) return replace;
    return replace | file_write_data | file_append_data | file_write_ea | file_write_attributes;
}

std::optional<PlaceRefusal> decide_path(std::u16string_view image_path,
                                        std::u16string_view full_path) {
    // The image path and the event source's message file are REG_EXPAND_SZ: what runs would be
    // whatever the variables name then.
    if (image_path.find(u'%') != std::u16string_view::npos) {
        return refusal(RefusalReason::percent_sign, image_path);
    }
    if (full_path.size() < 3 || !is_drive_letter(full_path[0]) || full_path[1] != u':' ||
        full_path[2] != u'\\') {
        return refusal(RefusalReason::not_on_a_drive, full_path);
    }
    return std::nullopt;
}

std::optional<PlaceRefusal> decide_drive(std::u16string_view letter, const DriveFacts& drive) {
    // subst's letters belong to the logon that made them: LocalSystem sees none at boot.
    if (drive.device.starts_with(subst_prefix)) {
        auto refused = refusal(RefusalReason::substituted_drive, letter);
        refused.elsewhere = drive.device.substr(subst_prefix.size());
        return refused;
    }
    // A network drive is whoever controls the share's; a removable one can be changed away from
    // this computer, and its letter can later belong to another medium.
    if (drive.type != drive_fixed) {
        auto refused = refusal(RefusalReason::drive_type, letter);
        refused.value = drive.type;
        return refused;
    }
    return std::nullopt;
}

std::optional<PlaceRefusal> decide_element(const ElementFacts& element, ElementRole role,
                                           const TrustedAccounts& trusted,
                                           const SamePath& same_path) {
    const std::u16string_view place = element.path;
    if (element.attributes & file_attribute_reparse_point) {
        return refusal(RefusalReason::link, place);
    }
    // A link higher up, or one that Wine opens as its target, shows only in the path reached.
    if (!same_path(element.final_path, element.path)) {
        auto refused = refusal(RefusalReason::leads_elsewhere, place);
        refused.elsewhere = element.final_path;
        return refused;
    }
    if (!trusted.may_own(element.owner)) {
        auto refused = refusal(RefusalReason::untrusted_owner, place);
        refused.account = element.owner;
        return refused;
    }
    if (!element.access_list) return refusal(RefusalReason::no_access_list, place);
    const std::uint32_t forbidden = rights_that_change(role);
    for (const auto& entry : *element.access_list) {
        // A template for what the folder will hold, not a right over the element itself.
        if (entry.flags & inherit_only_ace) continue;
        if (denies(entry.type)) continue;
        if (!grants(entry.type)) {
            auto refused = refusal(RefusalReason::unknown_entry, place);
            refused.value = entry.type;
            return refused;
        }
        const std::uint32_t found = map_generic_rights(entry.mask) & forbidden;
        if (found != 0 && !trusted.may_hold_rights(entry.trustee)) {
            auto refused = refusal(RefusalReason::untrusted_right, place);
            refused.account = entry.trustee;
            refused.value = found;
            return refused;
        }
    }
    return std::nullopt;
}

}  // namespace helper::place
