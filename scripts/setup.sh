#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages and cross-builds
# nghttp2 for mingw-w64 once into a cache outside the clone. Idempotent: quick when all is there.
set -euo pipefail

PACKAGES=(
  g++-mingw-w64-x86-64-posix cmake ninja-build make
  wine wine64 xvfb xauth x11-utils x11-apps imagemagick
  libboost-dev nlohmann-json3-dev googletest libnghttp2-dev
  curl nghttp2-client python3 python3-h2 python3-pytest python3-pytest-xdist
  dpkg-dev iproute2
)

CACHE_DIR=${VELMORA_CACHE:-/var/cache/velmora-build}
NGHTTP2_PREFIX="$CACHE_DIR/nghttp2-mingw"

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source entries for the same suites as the machine's own Debian entries, for nghttp2's source.
add_deb_src() {
  local list=/etc/apt/sources.list.d/velmora-deb-src.sources
  [ -f "$list" ] && return 0
  cat >"$list" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
}

add_deb_src
if [ ${#missing[@]} -gt 0 ] || [ ! -f "$NGHTTP2_PREFIX/lib/libnghttp2.a" ]; then
  echo "setup: apt-get update" >&2
  apt-get update -qq >/dev/null
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -f "$NGHTTP2_PREFIX/lib/libnghttp2.a" ]; then
  echo "setup: cross-building nghttp2 for mingw-w64 into $NGHTTP2_PREFIX" >&2
  here=$(cd "$(dirname "$0")/.." && pwd)
  work=$(mktemp -d)
  (
    cd "$work"
    apt-get source -qq nghttp2 >/dev/null 2>&1
    src=$(find . -maxdepth 1 -type d -name 'nghttp2-*' | head -n1)
    cmake -S "$src" -B build -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$NGHTTP2_PREFIX" \
      -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
      -DHAVE_CLOCK_GETTIME=0 >/dev/null
    cmake --build build >/dev/null
    cmake --install build >/dev/null
  )
  rm -rf "$work"
fi

# Header-only libraries for the mingw build: a folder of links, never /usr/include itself.
INCLUDE_LINKS="$CACHE_DIR/mingw-include"
mkdir -p "$INCLUDE_LINKS"
for d in boost nlohmann; do
  [ -e "$INCLUDE_LINKS/$d" ] || ln -s "/usr/include/$d" "$INCLUDE_LINKS/$d"
done
