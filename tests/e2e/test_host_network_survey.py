"""The snapshot surveys the machine's interfaces: interfaces made in the worker's own network
namespace (veth pairs, which Wine reports as Ethernet) stand in for the machine's adapters."""

import pytest

from harness.network_lab import NetworkLabUnavailable
from harness.window_probe import WM_HOST_NETWORK_CHANGED

# name, peer, up, IPv6 addresses on `name`; in adapter order.
INTERFACES = [
    ("lab-wired0", "lab-peer0", True, ["2409:8a1e::5", "2409:800:1::1"]),
    ("lab-plain0", "lab-peer1", True, ["2001:db8::1"]),
    ("tun-x0", "lab-peer2", True, ["2409:8a1e::9"]),
    ("lab-down0", "lab-peer3", False, ["2409:8b00::3"]),
    ("lab-wired1", "lab-peer4", True, ["2409:9000::1", "2409:8c20::7"]),
]


@pytest.fixture
def interfaces(network_lab):
    try:
        for name, peer, up, addresses in INTERFACES:
            network_lab.add_pair(name, peer, up=up, addresses=addresses)
    except NetworkLabUnavailable as error:
        pytest.skip(f"cannot make test interfaces here: {error}")
    return network_lab


def test_snapshot_holds_qualifying_addresses_of_qualifying_interfaces_in_adapter_order(
        interfaces, host_install):
    run = host_install.start_primary()
    snapshot = run.outbox.wait_for(lambda o: o.snapshots(), what="the first snapshot")[0]
    assert snapshot == {"iface": "lab-wired0", "ipv6": ["2409:8a1e::5", "2409:8c20::7"],
                        "wifi": True}, host_install.probe.adapters()

    # Every change message surveys anew.
    interfaces.remove_link("lab-wired0")
    host_install.probe.post(run.window(), WM_HOST_NETWORK_CHANGED)
    snapshot = run.outbox.wait_for(lambda o: o.snapshots(), count=2, what="a new snapshot")[1]
    assert snapshot == {"iface": "lab-wired1", "ipv6": ["2409:8c20::7"], "wifi": True}, \
        host_install.probe.adapters()
    run.end()
