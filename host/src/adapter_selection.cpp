/*
 * Walks the surveyed adapters once in list order, skips those that are down, virtual or mobile
 * broadband, and gathers from the rest each address that MatchesIpv6Filter accepts. An adapter
 * with at least one such address becomes a candidate, and ReplacesSelection decides whether it
 * displaces the index held so far. Addresses are kept whether or not their adapter ends up
 * selected.
 */
#include "adapter_selection.h"

#include <array>
#include <string_view>

#include "contains_lowercased.h"
#include "ipv6_filter.h"

namespace {

// Tried in this order; lower case because ContainsLowercased lowers only the text.
constexpr std::array<std::wstring_view, 5> kVirtualNameFragments = {L"wintun", L"utun", L"zarvel",
                                                                    L"tun", L"meta"};

bool IsVirtualType(std::uint32_t if_type) {
    return if_type == adapter_type::kTunnel || if_type == adapter_type::kPpp ||
           if_type == adapter_type::kSoftwareLoopback;
}

bool IsMobileBroadband(std::uint32_t if_type) {
    return if_type == adapter_type::kWwanPp || if_type == adapter_type::kWwanPp2;
}

bool IsEligible(const AdapterRecord& adapter) {
    return adapter.oper_status == adapter_status::IfOperStatusUp && !IsVirtualAdapter(adapter) &&
           !IsMobileBroadband(adapter.if_type);
}

// Both indexes must lie within `adapters`. Only a wireless candidate facing a non-wireless holder
// displaces it, so for candidates of types 6, 71, 71 the selection goes 0, then 1, and stays at 1.
bool ReplacesSelection(const std::vector<AdapterRecord>& adapters,
                       const std::optional<std::size_t>& selected, std::size_t candidate) {
    if (!selected) {
        return true;
    }
    return adapters[candidate].if_type == adapter_type::kIeee80211 &&
           adapters[*selected].if_type != adapter_type::kIeee80211;
}

}  // namespace

bool IsVirtualAdapter(const AdapterRecord& adapter) {
    if (IsVirtualType(adapter.if_type)) {
        return true;
    }
    for (const std::wstring_view fragment : kVirtualNameFragments) {
        // The two names are searched separately, so a fragment split between them does not count.
        if (ContainsLowercased(adapter.friendly_name, fragment) ||
            ContainsLowercased(adapter.description, fragment)) {
            return true;
        }
    }
    return false;
}

AdapterSelection SelectAdapter(const std::vector<AdapterRecord>& adapters) {
    AdapterSelection selection;
    for (std::size_t index = 0; index < adapters.size(); ++index) {
        const AdapterRecord& adapter = adapters[index];
        if (!IsEligible(adapter)) {
            continue;
        }
        bool candidate = false;
        for (const std::string& text : adapter.ipv6_texts) {
            if (MatchesIpv6Filter(text)) {
                selection.ipv6.push_back(text);
                candidate = true;
            }
        }
        if (candidate && ReplacesSelection(adapters, selection.selected, index)) {
            selection.selected = index;
        }
    }
    return selection;
}
