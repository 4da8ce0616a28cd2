/*
 * Turns the system's adapter list into a NetworkSnapshot. CollectNetworkSnapshot fetches the list
 * into a local buffer, SnapshotOfAdapters has it copied into plain AdapterRecords, and
 * SelectAdapter picks from those. The choice comes back as an index, which is followed in the
 * linked list again to find the name. What the snapshot needs is copied out before the buffer
 * goes.
 */
#include "win32/network_survey.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "win32/utf16_to_utf8.h"

// The selection's copies of the SDK's numbers.
static_assert(adapter_type::kPpp == IF_TYPE_PPP);
static_assert(adapter_type::kSoftwareLoopback == IF_TYPE_SOFTWARE_LOOPBACK);
static_assert(adapter_type::kIeee80211 == IF_TYPE_IEEE80211);
static_assert(adapter_type::kTunnel == IF_TYPE_TUNNEL);
static_assert(adapter_status::IfOperStatusUp == IfOperStatusUp);
#ifdef IF_TYPE_WWANPP  // mingw-w64's ipifcons.h stops short of the mobile broadband types
static_assert(adapter_type::kWwanPp == IF_TYPE_WWANPP);
static_assert(adapter_type::kWwanPp2 == IF_TYPE_WWANPP2);
#endif

namespace {

// The three flags are 2, 4 and 8, together 0xE. Unicast addresses and friendly names are not
// skipped, because the records are built from them.
constexpr ULONG kAdapterListFlags =
    GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
static_assert(kAdapterListFlags == 0xE);

// Room for the longest IPv6 text with a zone, as large as the system's own callers use.
constexpr std::size_t kAddressTextCapacity = 65;

std::wstring TextOrEmpty(const wchar_t* text) {
    return text == nullptr ? std::wstring() : std::wstring(text);
}

// Gives nullopt for a null pointer, another address family or a formatting failure. Only sin6_addr
// is formatted, so the scope id does not appear as a zone. 2409:8a1e:0:0:0:0:0:5 comes out as
// 2409:8a1e::5.
std::optional<std::string> FormatIpv6(const SOCKADDR* address) {
    if (address == nullptr || address->sa_family != AF_INET6) {
        return std::nullopt;
    }
    const auto* ipv6 = reinterpret_cast<const SOCKADDR_IN6*>(address);
    char text[kAddressTextCapacity] = {};
    if (inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text) == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

AdapterRecord ReadAdapterRecord(const IP_ADAPTER_ADDRESSES& adapter) {
    AdapterRecord record;
    record.oper_status = static_cast<std::uint32_t>(adapter.OperStatus);
    record.if_type = static_cast<std::uint32_t>(adapter.IfType);
    record.friendly_name = TextOrEmpty(adapter.FriendlyName);
    record.description = TextOrEmpty(adapter.Description);
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter.FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
        if (std::optional<std::string> text = FormatIpv6(unicast->Address.lpSockaddr)) {
            record.ipv6_texts.push_back(std::move(*text));
        }
    }
    return record;
}

// The index must be below the length of the list; the walk does not check for its end.
const IP_ADAPTER_ADDRESSES* AdapterAt(const IP_ADAPTER_ADDRESSES* first_adapter,
                                      std::size_t index) {
    const IP_ADAPTER_ADDRESSES* adapter = first_adapter;
    for (std::size_t i = 0; i < index; ++i) {
        adapter = adapter->Next;
    }
    return adapter;
}

}  // namespace

std::vector<AdapterRecord> ReadAdapterRecords(const IP_ADAPTER_ADDRESSES* first_adapter) {
    std::vector<AdapterRecord> records;
    for (const IP_ADAPTER_ADDRESSES* adapter = first_adapter; adapter != nullptr;
         adapter = adapter->Next) {
        // No adapter is filtered out here: record i must describe adapter i, because
        // SnapshotOfAdapters applies the selected index to the original list.
        records.push_back(ReadAdapterRecord(*adapter));
    }
    return records;
}

NetworkSnapshot SnapshotOfAdapters(const IP_ADAPTER_ADDRESSES* first_adapter) {
    AdapterSelection selection = SelectAdapter(ReadAdapterRecords(first_adapter));
    NetworkSnapshot snapshot;
    if (selection.selected) {
        snapshot.wifi = true;
        snapshot.iface = Utf16ToUtf8(AdapterAt(first_adapter, *selection.selected)->FriendlyName);
    }
    snapshot.ipv6 = std::move(selection.ipv6);
    return snapshot;
}

NetworkSnapshot CollectNetworkSnapshot() {
    ULONG size = 0;
    // Called without a buffer, this is expected to fail and only stores the needed number of bytes
    // in size.
    GetAdaptersAddresses(AF_UNSPEC, kAdapterListFlags, nullptr, nullptr, &size);
    if (size == 0) {
        return {};
    }
    // Zero-initialised by the vector; operator new's alignment suits the records.
    std::vector<std::byte> buffer(size);
    auto* first_adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    // If the list has outgrown the buffer since the first call, this one fails and the snapshot is
    // empty, as for other errors.
    if (GetAdaptersAddresses(AF_UNSPEC, kAdapterListFlags, nullptr, first_adapter, &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    return SnapshotOfAdapters(first_adapter);
}
