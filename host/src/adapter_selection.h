#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Windows' numbers for the interface types the survey tells apart, so the selection builds without
// the Windows headers. ipifcons.h defines the same macros with the same values, so either header
// may come first.
#define IF_TYPE_PPP 23
#define IF_TYPE_SOFTWARE_LOOPBACK 24
#define IF_TYPE_IEEE80211 71
#define IF_TYPE_TUNNEL 131
#define IF_TYPE_WWANPP 243
#define IF_TYPE_WWANPP2 244

// Windows' operational state "up". ifdef.h declares the same name as an enumerator in the global
// namespace, hence a namespace of its own here.
namespace adapter_status {
inline constexpr std::uint32_t IfOperStatusUp = 1;
}  // namespace adapter_status

// What the selection needs to know of one adapter of the system's list.
struct AdapterRecord {
    std::uint32_t oper_status = 0;
    std::uint32_t if_type = 0;
    std::wstring friendly_name;
    std::wstring description;
    // The IPv6 addresses of its unicast list, already formatted, in list order.
    std::vector<std::string> ipv6_texts;
};

struct AdapterSelection {
    // Index into the surveyed list of the preferred adapter, if any qualified.
    std::optional<std::size_t> selected;
    // Every qualifying address of every eligible adapter, in list order.
    std::vector<std::string> ipv6;
};

// Tunnels, PPP links, loopback, and adapters whose friendly name or description names one of the
// known virtual drivers in any letter case.
bool IsVirtualAdapter(const AdapterRecord& adapter);

// Among adapters that are up, not virtual and not mobile broadband, the first one with a
// qualifying IPv6 address wins, except that the first wireless one replaces a wired winner.
AdapterSelection SelectAdapter(const std::vector<AdapterRecord>& adapters);
