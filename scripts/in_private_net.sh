#!/usr/bin/env bash
# Runs a command in a network namespace of its own (loopback up), so that whatever listens on the
# hub's fixed port stays private to it. Needs root.
set -euo pipefail
if [ -z "${VELMORA_PRIVATE_NET:-}" ]; then
  export VELMORA_PRIVATE_NET=1
  exec unshare --net "$0" "$@"
fi
ip link set lo up
exec "$@"
