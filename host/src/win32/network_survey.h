#pragma once

// Winsock first: the IP helper header needs its types.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <string>
#include <vector>

#include "adapter_selection.h"
#include "network_snapshot.h"

// The selection's view of each record of an adapter list, in list order. Null names read as empty;
// of the unicast addresses only the IPv6 ones that inet_ntop could format are kept.
std::vector<AdapterRecord> ReadAdapterRecords(const IP_ADAPTER_ADDRESSES* first_adapter);

// The snapshot of an adapter list as GetAdaptersAddresses returns it.
NetworkSnapshot SnapshotOfAdapters(const IP_ADAPTER_ADDRESSES* first_adapter);

// Surveys the system's adapters now. When the system cannot list them the snapshot is empty.
NetworkSnapshot CollectNetworkSnapshot();
