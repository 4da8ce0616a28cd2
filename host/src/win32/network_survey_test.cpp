/*
 * Checks adapter reading and selection on hand-built lists, then runs one survey of the real
 * machine. AdapterList links zeroed system structures by pointer, just as the survey code walks
 * them, so the fixed cases need no network hardware. Addresses are added as text and must come
 * back as inet_ntop writes them.
 */
#include "win32/network_survey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr IFTYPE kEthernet = 6;

// Builds an adapter list laid out as GetAdaptersAddresses returns it; owns every record.
class AdapterList {
public:
    IP_ADAPTER_ADDRESSES& Add(IFTYPE if_type, const wchar_t* friendly_name,
                              const wchar_t* description) {
        // emplace_back value-initialises the structure, so Next and FirstUnicastAddress start as
        // null and end their lists.
        IP_ADAPTER_ADDRESSES& adapter = adapters_.emplace_back();
        adapter.OperStatus = IfOperStatusUp;
        adapter.IfType = if_type;
        adapter.FriendlyName = const_cast<wchar_t*>(friendly_name);
        adapter.Description = const_cast<wchar_t*>(description);
        // The new record is already counted, so its predecessor sits at size minus 2; with two
        // records that is index 0.
        if (adapters_.size() > 1) {
            adapters_[adapters_.size() - 2].Next = &adapter;
        }
        return adapter;
    }

    void AddIpv6(IP_ADAPTER_ADDRESSES& adapter, const char* text) {
        SOCKADDR_IN6& address = ipv6_addresses_.emplace_back();
        address.sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text, &address.sin6_addr), 1) << text;
        Append(adapter, reinterpret_cast<SOCKADDR*>(&address));
    }

    void AddIpv4(IP_ADAPTER_ADDRESSES& adapter, const char* text) {
        SOCKADDR_IN& address = ipv4_addresses_.emplace_back();
        address.sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text, &address.sin_addr), 1) << text;
        Append(adapter, reinterpret_cast<SOCKADDR*>(&address));
    }

    // Adds an entry with a null address pointer, which FormatIpv6 must skip.
    void AddWithoutSocketAddress(IP_ADAPTER_ADDRESSES& adapter) { Append(adapter, nullptr); }

    const IP_ADAPTER_ADDRESSES* first() const {
        return adapters_.empty() ? nullptr : &adapters_.front();
    }

private:
    void Append(IP_ADAPTER_ADDRESSES& adapter, SOCKADDR* socket_address) {
        IP_ADAPTER_UNICAST_ADDRESS& unicast = unicast_.emplace_back();
        unicast.Address.lpSockaddr = socket_address;
        // link points at the pointer to fill: first the adapter's head, then the Next of each
        // entry passed. An empty list and a longer one are thus handled alike, and the order of
        // adding is kept.
        IP_ADAPTER_UNICAST_ADDRESS** link = &adapter.FirstUnicastAddress;
        while (*link != nullptr) {
            link = &(*link)->Next;
        }
        *link = &unicast;
    }

    // Deques, because emplace_back leaves references to existing elements valid; a growing vector
    // could move them and break the links.
    std::deque<IP_ADAPTER_ADDRESSES> adapters_;
    std::deque<IP_ADAPTER_UNICAST_ADDRESS> unicast_;
    std::deque<SOCKADDR_IN6> ipv6_addresses_;
    std::deque<SOCKADDR_IN> ipv4_addresses_;
};

TEST(ReadAdapterRecords, KeepsFormattedIpv6AddressesInOrderAndReadsNullNamesAsEmpty) {
    AdapterList list;
    IP_ADAPTER_ADDRESSES& adapter = list.Add(kEthernet, nullptr, nullptr);
    // An adapter that is down is still read; its status is only recorded.
    adapter.OperStatus = IfOperStatusDown;
    list.AddIpv4(adapter, "192.168.1.20");
    list.AddIpv6(adapter, "2409:8a1e:0:0:0:0:0:5");
    list.AddWithoutSocketAddress(adapter);
    list.AddIpv6(adapter, "FE80::1");
    list.Add(IF_TYPE_IEEE80211, L"WLAN", L"Wireless Adapter");

    const std::vector<AdapterRecord> records = ReadAdapterRecords(list.first());

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].oper_status, static_cast<std::uint32_t>(IfOperStatusDown));
    EXPECT_EQ(records[0].if_type, static_cast<std::uint32_t>(kEthernet));
    EXPECT_EQ(records[0].friendly_name, L"");
    EXPECT_EQ(records[0].description, L"");
    // The IPv4 entry and the null one are gone; the others are compressed and in lower case.
    EXPECT_THAT(records[0].ipv6_texts, ElementsAre("2409:8a1e::5", "fe80::1"));
    EXPECT_EQ(records[1].if_type, static_cast<std::uint32_t>(IF_TYPE_IEEE80211));
    EXPECT_EQ(records[1].friendly_name, L"WLAN");
    EXPECT_EQ(records[1].description, L"Wireless Adapter");
    EXPECT_THAT(records[1].ipv6_texts, IsEmpty());
}

TEST(SnapshotOfAdapters, NamesTheSelectedAdapterInUtf8AndListsEveryQualifyingAddress) {
    AdapterList list;
    IP_ADAPTER_ADDRESSES& wired = list.Add(kEthernet, L"Ethernet", L"Wired Adapter");
    list.AddIpv6(wired, "2409:8a1e::5");
    // The interface type is plain Ethernet, so only the description marks this adapter as a
    // tunnel.
    IP_ADAPTER_ADDRESSES& tunnel = list.Add(kEthernet, L"Ethernet 2", L"Some TUNNEL driver");
    list.AddIpv6(tunnel, "2409:8b00::1");
    IP_ADAPTER_ADDRESSES& wireless = list.Add(IF_TYPE_IEEE80211, L"WLAN \x00e4", nullptr);
    list.AddIpv6(wireless, "fe80::7");
    list.AddIpv6(wireless, "2409:8c20::7");

    const NetworkSnapshot snapshot = SnapshotOfAdapters(list.first());

    // The wireless adapter is named although the wired one comes first and has a qualifying
    // address too. Both contribute addresses; fe80::7 is outside the filter's range, and the
    // tunnel's address is left out with its adapter.
    EXPECT_TRUE(snapshot.wifi);
    EXPECT_EQ(snapshot.iface, "WLAN \xc3\xa4");
    EXPECT_THAT(snapshot.ipv6, ElementsAre("2409:8a1e::5", "2409:8c20::7"));
}

TEST(SnapshotOfAdapters, FriendlyNameThatIsNotUtf16GivesEmptyNameButStaysSelected) {
    AdapterList list;
    // D800 is a surrogate without a partner, so the name cannot be converted. An empty iface
    // therefore does not prove that nothing was selected; wifi tells the two cases apart.
    IP_ADAPTER_ADDRESSES& wired = list.Add(kEthernet, L"Ether\xd800net", nullptr);
    list.AddIpv6(wired, "2409:8a1e::5");

    const NetworkSnapshot snapshot = SnapshotOfAdapters(list.first());

    EXPECT_TRUE(snapshot.wifi);
    EXPECT_EQ(snapshot.iface, "");
    EXPECT_THAT(snapshot.ipv6, ElementsAre("2409:8a1e::5"));
}

TEST(SnapshotOfAdapters, NothingQualifiesGivesTheEmptySnapshot) {
    AdapterList list;
    IP_ADAPTER_ADDRESSES& wired = list.Add(kEthernet, L"Ethernet", nullptr);
    list.AddIpv6(wired, "fe80::1");
    list.AddIpv4(wired, "10.0.0.2");
    IP_ADAPTER_ADDRESSES& cellular = list.Add(adapter_type::kWwanPp2, L"Cellular", nullptr);
    // This address lies in the accepted range, so it is the adapter's type that must keep it out.
    list.AddIpv6(cellular, "2409:8a1e::5");

    // The null pointer is the list of a machine without adapters.
    for (const IP_ADAPTER_ADDRESSES* first :
         {list.first(), static_cast<const IP_ADAPTER_ADDRESSES*>(nullptr)}) {
        const NetworkSnapshot snapshot = SnapshotOfAdapters(first);
        EXPECT_FALSE(snapshot.wifi);
        EXPECT_EQ(snapshot.iface, "");
        EXPECT_THAT(snapshot.ipv6, IsEmpty());
    }
}

TEST(CollectNetworkSnapshot, LiveSurveyIsConsistent) {
    const NetworkSnapshot snapshot = CollectNetworkSnapshot();
    // The result depends on the machine, so only its consistency is checked: no selection means no
    // name and no addresses, a selection means at least one address. The name is not checked in
    // the second case, since a failed conversion leaves it empty.
    if (!snapshot.wifi) {
        EXPECT_EQ(snapshot.iface, "");
        EXPECT_THAT(snapshot.ipv6, IsEmpty());
    } else {
        EXPECT_THAT(snapshot.ipv6, testing::Not(IsEmpty()));
    }
}

}  // namespace
