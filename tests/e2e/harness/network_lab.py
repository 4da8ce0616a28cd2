"""Network interfaces made for a test inside the worker's own network namespace: veth pairs, up or
down, with IPv6 addresses. Everything added is removed again."""

import pathlib
import subprocess


class NetworkLabUnavailable(Exception):
    """The machine does not let this namespace have veth pairs or IPv6 addresses."""


def _ip(*args):
    done = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise NetworkLabUnavailable(f"ip {' '.join(args)}: {done.stderr.strip()}")


def enable_ipv6():
    for scope in ("all", "default"):
        setting = pathlib.Path(f"/proc/sys/net/ipv6/conf/{scope}/disable_ipv6")
        try:
            setting.write_text("0")
        except OSError as error:
            raise NetworkLabUnavailable(f"cannot enable IPv6 ({setting}): {error}") from None


class NetworkLab:
    def __init__(self):
        self._links = []

    def add_pair(self, name, peer, up=True, addresses=()):
        """A veth pair; `addresses` (IPv6, without prefix length) go on `name`. Both ends follow
        `up`. Addresses skip duplicate detection so they are usable at once."""
        _ip("link", "add", name, "type", "veth", "peer", "name", peer)
        self._links.append(name)
        if up:
            _ip("link", "set", name, "up")
            _ip("link", "set", peer, "up")
        for address in addresses:
            _ip("-6", "addr", "add", f"{address}/64", "dev", name, "nodad")

    def remove_link(self, name):
        _ip("link", "del", name)
        self._links.remove(name)

    def remove(self):
        """Deleting one end of a pair deletes both."""
        for name in reversed(self._links):
            subprocess.run(["ip", "link", "del", name], capture_output=True, timeout=30)
        self._links.clear()
