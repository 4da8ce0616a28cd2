#!/usr/bin/env bash
# Installs what only the benchmarks need from the machine's configured Debian repositories: the Go
# toolchain and x/net for the peer server (bench/peer/). Idempotent: quick when all is there.
# Kept apart from scripts/setup.sh so that `make test` never pulls them in.
set -euo pipefail

PACKAGES=(golang-go golang-golang-x-net-dev)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench setup: installing ${missing[*]}" >&2
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
