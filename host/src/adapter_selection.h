#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Windows' numbers for the interface types the survey tells apart (IF_TYPE_* in ipifcons.h), so the
// selection builds without the Windows headers. win32/network_survey.cpp pins them to the SDK's.
namespace adapter_type {
inline constexpr std::uint32_t kPpp = 23;
inline constexpr std::uint32_t kSoftwareLoopback = 24;
inline constexpr std::uint32_t kIeee80211 = 71;
inline constexpr std::uint32_t kTunnel = 131;
inline constexpr std::uint32_t kWwanPp = 243;
inline constexpr std::uint32_t kWwanPp2 = 244;
}  // namespace adapter_type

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
