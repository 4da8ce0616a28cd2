#!/usr/bin/env bash
# Installs what the build and the tests need on this machine from Debian's packages, and makes the
# Debian root once (scripts/wine10_root.sh) in the background while the rest goes on: the root holds
# the toolchain that builds everything that ships (this machine's own Debian is too old for it)
# and Wine 10. Idempotent: quick when all is there. With VELMORA_SETUP_ROOT=background it returns
# without waiting for the root, which the build and the tests wait for only where they need it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# This machine's part: Wine 8 and the display for the tests, clang for the native unit tests,
# sanitizers and fuzzing, the tests' clients, and debootstrap for the root.
PACKAGES=(
  cmake ninja-build make
  wine wine64 xvfb xauth x11-utils x11-apps imagemagick
  libboost-dev nlohmann-json3-dev googletest libnghttp2-dev
  curl nghttp2-client python3 python3-h2 python3-pytest python3-pytest-xdist
  iproute2 debootstrap debian-archive-keyring
  clang-19 libclang-rt-19-dev osslsigncode openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: apt-get update" >&2
  apt-get update -qq >/dev/null
  echo "setup: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Minutes of download, unpacking and one cross build: started now, so that it overlaps what
# follows (the native build, on a fresh machine).
"$here/scripts/wine10_root.sh" --background

if [ "${VELMORA_SETUP_ROOT:-wait}" != background ]; then
  "$here/scripts/wine10_root.sh"
fi
