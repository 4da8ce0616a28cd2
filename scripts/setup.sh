#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages, cross-builds nghttp2 for
# mingw-w64 once into a cache outside the clone, and makes the Wine 10 root there once
# (scripts/wine10_root.sh), in the background while the rest goes on. Idempotent: quick when all
# is there. With VELMORA_SETUP_ROOT=background it returns without waiting for the root, which
# `make test` waits for only before the stage that needs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

PACKAGES=(
  g++-mingw-w64-x86-64-posix cmake ninja-build make
  wine wine64 xvfb xauth x11-utils x11-apps imagemagick
  libboost-dev nlohmann-json3-dev googletest libnghttp2-dev
  curl nghttp2-client python3 python3-h2 python3-pytest python3-pytest-xdist
  dpkg-dev iproute2 debootstrap debian-archive-keyring
  clang-19 libclang-rt-19-dev nsis osslsigncode openssl
)

CACHE_DIR=${VELMORA_CACHE:-/var/cache/velmora-build}
NGHTTP2_PREFIX="$CACHE_DIR/nghttp2-mingw"

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# Source entries for nghttp2's source package, derived from the machine's own Debian entries: each
# enabled deb entry whose archive says it is Debian's is copied as a deb-src entry, in its own
# format and with its own options (a deb-src entry whose Signed-By differed from its deb twin would
# be refused by apt). Nothing about which mirror or release is written here.
DEB_SRC_LIST=/etc/apt/sources.list.d/velmora-deb-src
derive_deb_src() {
  [ -f "$DEB_SRC_LIST.sources" ] || [ -f "$DEB_SRC_LIST.list" ] && return 0
  if [ -n "$(apt-get indextargets 'Target-Of: deb-src' --format '$(SOURCESENTRY)')" ]; then
    return 0  # the machine already has source entries
  fi
  local entries
  entries=$(apt-get indextargets 'Target-Of: deb' 'Origin: Debian' --format '$(SOURCESENTRY)' | sort -u)
  if [ -z "$entries" ]; then
    echo "setup: no Debian deb entry found under /etc/apt; nghttp2's source cannot be fetched" >&2
    return 1
  fi
  local entry file index
  while read -r entry; do
    file=${entry%:*}
    index=${entry##*:}
    case $file in
      *.sources)  # deb822: the index counts stanzas
        awk -v want="$index" '
          BEGIN { RS = ""; ORS = "\n\n" }
          NR == want { sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }
        ' "$file" >>"$DEB_SRC_LIST.sources" ;;
      *)  # one-line format: the index counts lines
        sed -n "${index}s/^[[:space:]]*deb[[:space:]]/deb-src /p" "$file" >>"$DEB_SRC_LIST.list" ;;
    esac
  done <<<"$entries"
  apt-get update -qq >/dev/null
}
if [ ${#missing[@]} -gt 0 ] || [ ! -f "$NGHTTP2_PREFIX/lib/libnghttp2.a" ]; then
  echo "setup: apt-get update" >&2
  apt-get update -qq >/dev/null
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Minutes of download and unpacking: started now, so that it overlaps what follows.
"$here/scripts/wine10_root.sh" --background

if [ ! -f "$NGHTTP2_PREFIX/lib/libnghttp2.a" ]; then
  echo "setup: cross-building nghttp2 for mingw-w64 into $NGHTTP2_PREFIX" >&2
  derive_deb_src
  mkdir -p "$CACHE_DIR"
  log="$CACHE_DIR/nghttp2-build.log"
  work=$(mktemp -d)
  if ! (
    set -euo pipefail
    cd "$work"
    apt-get source nghttp2
    src=$(find . -maxdepth 1 -type d -name 'nghttp2-*' | head -n1)
    cmake -S "$src" -B build -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$NGHTTP2_PREFIX" \
      -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF \
      -DHAVE_CLOCK_GETTIME=0
    cmake --build build
    cmake --install build
  ) >"$log" 2>&1; then
    rm -rf "$work"
    echo "setup: the nghttp2 cross-build failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
  rm -rf "$work"
fi

# Header-only libraries for the mingw build: a folder of links, never /usr/include itself.
INCLUDE_LINKS="$CACHE_DIR/mingw-include"
mkdir -p "$INCLUDE_LINKS"
for d in boost nlohmann; do
  [ -e "$INCLUDE_LINKS/$d" ] || ln -s "/usr/include/$d" "$INCLUDE_LINKS/$d"
done

if [ "${VELMORA_SETUP_ROOT:-wait}" != background ]; then
  "$here/scripts/wine10_root.sh"
fi
