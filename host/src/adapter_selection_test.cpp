/*
 * Table-driven tests for SelectAdapter and IsVirtualAdapter. Small builders make adapter records
 * that are up and plainly named unless a case says otherwise, so each case differs from an
 * eligible adapter only in what it is about. One parameterized suite checks the selected index
 * together with the collected addresses, and is instantiated once for the wireless preference and
 * once for eligibility. A second suite checks the virtual test by itself, by type and by name.
 */
#include "adapter_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Neither a virtual nor a mobile broadband type, so an adapter of this type can be ruled out only
// by its names, its state or its addresses.
constexpr std::uint32_t kEthernet = 6;
// Eligibility compares with IfOperStatusUp alone, so a value other than 1 serves equally well
// here.
constexpr std::uint32_t kOperStatusDown = 2;

// The default description must contain none of the virtual name fragments, or every adapter built
// without its own description would count as virtual and the selection cases would come out empty.
AdapterRecord Adapter(std::uint32_t if_type, std::wstring friendly_name,
                      std::vector<std::string> ipv6_texts,
                      std::wstring description = L"Network Adapter") {
    return AdapterRecord{adapter_status::IfOperStatusUp, if_type, std::move(friendly_name),
                         std::move(description), std::move(ipv6_texts)};
}

AdapterRecord Wired(std::wstring friendly_name, std::vector<std::string> ipv6_texts) {
    return Adapter(kEthernet, std::move(friendly_name), std::move(ipv6_texts));
}

AdapterRecord Wireless(std::wstring friendly_name, std::vector<std::string> ipv6_texts) {
    return Adapter(adapter_type::kIeee80211, std::move(friendly_name), std::move(ipv6_texts));
}

// Works on its own copy, so it can wrap the result of another builder and change nothing but the
// state.
AdapterRecord Down(AdapterRecord adapter) {
    adapter.oper_status = kOperStatusDown;
    return adapter;
}

// `selected` is an index into `adapters` as listed, with skipped adapters counted, and `ipv6` is
// compared in order as well as in content.
struct SelectionCase {
    const char* name;
    std::vector<AdapterRecord> adapters;
    std::optional<std::size_t> selected;
    std::vector<std::string> ipv6;
};

class AdapterSelectionCases : public testing::TestWithParam<SelectionCase> {};

// Both results are checked in each case because they follow different rules: an adapter that loses
// the selection still contributes its addresses.
TEST_P(AdapterSelectionCases, SelectsAndCollects) {
    const AdapterSelection selection = SelectAdapter(GetParam().adapters);
    EXPECT_EQ(selection.selected, GetParam().selected);
    EXPECT_EQ(selection.ipv6, GetParam().ipv6);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique
// within an instantiation, so the case names keep to that.
std::string CaseName(const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; }

// In the last case the wireless adapter never becomes a candidate: fe80::1 lacks the 2409: prefix,
// and the second group of 2409:9000::1 starts with 9 instead of 8. Index 0 therefore stays
// selected.
INSTANTIATE_TEST_SUITE_P(
    WirelessPreferenceOnlyTestableWithoutWine, AdapterSelectionCases,
    testing::Values(
        SelectionCase{"wired_then_wireless_selects_wireless_keeps_both",
                      {Wired(L"Ethernet", {"2409:8a1e::5"}), Wireless(L"WLAN", {"2409:8c20::7"})},
                      1,
                      {"2409:8a1e::5", "2409:8c20::7"}},
        SelectionCase{"wireless_then_wired_wireless_stays",
                      {Wireless(L"WLAN", {"2409:8c20::7"}), Wired(L"Ethernet", {"2409:8a1e::5"})},
                      0,
                      {"2409:8c20::7", "2409:8a1e::5"}},
        SelectionCase{"second_wireless_does_not_replace_first",
                      {Wired(L"Ethernet", {"2409:8a1e::5"}), Wireless(L"WLAN", {"2409:8c20::7"}),
                       Wireless(L"WLAN 2", {"2409:8d00::9"})},
                      1,
                      {"2409:8a1e::5", "2409:8c20::7", "2409:8d00::9"}},
        SelectionCase{
            "wireless_without_qualifying_address_does_not_replace",
            {Wired(L"Ethernet", {"2409:8a1e::5"}), Wireless(L"WLAN", {"fe80::1", "2409:9000::1"})},
            0,
            {"2409:8a1e::5"}}),
    CaseName);

// In the virtual case the fourth adapter has an ordinary type and is dropped because "Some Tunnel
// Driver" contains "tun" once lowered; the expected index 4 counts the four skipped ones. In
// no_candidate_at_all, 2409:800:1::1 fails because its group is 0x0800, whose top four bits are 0,
// not 8.
INSTANTIATE_TEST_SUITE_P(
    Eligibility, AdapterSelectionCases,
    testing::Values(
        SelectionCase{
            "two_wired_first_wins",
            {Wired(L"Ethernet", {"2409:8a1e::5"}), Wired(L"Ethernet 2", {"2409:8b00::2"})},
            0,
            {"2409:8a1e::5", "2409:8b00::2"}},
        SelectionCase{"candidate_after_adapter_without_qualifying_address",
                      {Wired(L"Ethernet", {"fe80::1"}), Wired(L"Ethernet 2", {"2409:8b00::2"})},
                      1,
                      {"2409:8b00::2"}},
        SelectionCase{
            "only_qualifying_addresses_listed_in_their_order",
            {Wired(L"Ethernet", {"fe80::1", "2409:8a1e::5", "2001:db8::1", "2409:8a1e::6"})},
            0,
            {"2409:8a1e::5", "2409:8a1e::6"}},
        SelectionCase{"virtual_adapters_neither_selected_nor_listed",
                      {Adapter(adapter_type::kTunnel, L"Teredo", {"2409:8a1e::1"}),
                       Adapter(adapter_type::kPpp, L"Dial-up", {"2409:8a1e::2"}),
                       Adapter(adapter_type::kSoftwareLoopback, L"Loopback", {"2409:8a1e::3"}),
                       Adapter(kEthernet, L"Ethernet 3", {"2409:8a1e::4"}, L"Some Tunnel Driver"),
                       Wired(L"Ethernet", {"2409:8b00::2"})},
                      4,
                      {"2409:8b00::2"}},
        SelectionCase{"mobile_broadband_neither_selected_nor_listed",
                      {Adapter(adapter_type::kWwanPp, L"Cellular", {"2409:8a1e::1"}),
                       Adapter(adapter_type::kWwanPp2, L"Cellular 2", {"2409:8a1e::2"}),
                       Wired(L"Ethernet", {"2409:8b00::2"})},
                      2,
                      {"2409:8b00::2"}},
        SelectionCase{
            "adapter_not_up_ignored",
            {Down(Wireless(L"WLAN", {"2409:8c20::7"})), Wired(L"Ethernet", {"2409:8a1e::5"})},
            1,
            {"2409:8a1e::5"}},
        SelectionCase{"no_candidate_at_all",
                      {Wired(L"Ethernet", {"fe80::1", "2409:800:1::1"}),
                       Down(Wired(L"Ethernet 2", {"2409:8a1e::5"})),
                       Adapter(adapter_type::kTunnel, L"Teredo", {"2409:8a1e::1"})},
                      std::nullopt,
                      {}},
        SelectionCase{"no_adapters", {}, std::nullopt, {}}),
    CaseName);

struct VirtualCase {
    const char* name;
    AdapterRecord adapter;
    bool is_virtual;
};

class VirtualAdapterCases : public testing::TestWithParam<VirtualCase> {};

TEST_P(VirtualAdapterCases, ByTypeOrNameFragment) {
    EXPECT_EQ(IsVirtualAdapter(GetParam().adapter), GetParam().is_virtual);
}

// The type cases use the plain name "Ethernet", so the type alone must decide, while the name
// cases use the Ethernet type, so a fragment must. The last case puts "t" at the end of one name
// and "un" in the other, which would match only if the names were joined before the search.
INSTANTIATE_TEST_SUITE_P(
    Adapters, VirtualAdapterCases,
    testing::Values(
        VirtualCase{"tunnel_type", Adapter(adapter_type::kTunnel, L"Ethernet", {}), true},
        VirtualCase{"ppp_type", Adapter(adapter_type::kPpp, L"Ethernet", {}), true},
        VirtualCase{"loopback_type", Adapter(adapter_type::kSoftwareLoopback, L"Ethernet", {}),
                    true},
        VirtualCase{"wintun_in_friendly_name", Adapter(kEthernet, L"WinTun Userspace", {}), true},
        VirtualCase{"utun_in_friendly_name", Adapter(kEthernet, L"UTUN3", {}), true},
        VirtualCase{"zarvel_in_description", Adapter(kEthernet, L"Ethernet", {}, L"Zarvel Virtual"),
                    true},
        VirtualCase{"tunnel_word_in_description",
                    Adapter(kEthernet, L"Ethernet 2", {}, L"VPN Tunnel Adapter"), true},
        VirtualCase{"meta_in_upper_case", Adapter(kEthernet, L"META", {}), true},
        VirtualCase{
            "wireless_with_plain_names",
            Adapter(adapter_type::kIeee80211, L"WLAN", {}, L"Intel(R) Wi-Fi 6 AX201 160MHz"),
            false},
        VirtualCase{"empty_names", Adapter(kEthernet, L"", {}, L""), false},
        VirtualCase{"fragment_split_across_names", Adapter(kEthernet, L"Ethernet t", {}, L"un"),
                    false}),
    [](const testing::TestParamInfo<VirtualCase>& info) { return std::string(info.param.name); });

}  // namespace
