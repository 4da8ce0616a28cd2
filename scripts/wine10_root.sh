#!/usr/bin/env bash
# Makes, once, the Debian root of the suite "stable" in the build cache. It holds what the
# machine's own Debian is too old for:
# - the toolchain that builds everything that ships (clang and lld, with mingw-w64 12's runtime and
#   the libstdc++ of mingw-w64 GCC 14; Boost, nlohmann-json and GoogleTest for it, nghttp2
#   cross-built from its source package, NSIS and osslsigncode): scripts/build.sh and
#   scripts/package.sh run in it (in_toolchain_root.sh);
# - Wine 10, which reports the real owner of every Windows program's socket: the end-to-end stage
#   that checks callers runs in it (in_wine10_root.sh).
# The root follows the suite's security archive too, when the machine's own entries name one.
# It counts as made only once its marker is written, last, so a failed or interrupted run never
# leaves a root that looks whole. The marker names the recipe that made it: a root of an older
# recipe is brought up to this one in place (or made anew if that fails).
#
#   scripts/wine10_root.sh               makes it, or waits for a run that is making it
#   scripts/wine10_root.sh --background  starts making it and returns at once
#   scripts/wine10_root.sh --path        prints where it is (made or not)
set -euo pipefail

CACHE_DIR=${VELMORA_CACHE:-/var/cache/velmora-build}
ROOT="$CACHE_DIR/wine10-root"
MARKER="$ROOT/.velmora-root-complete"
LOCK="$CACHE_DIR/wine10-root.lock"
LOG="$CACHE_DIR/wine10-root.log"
DEBS="$CACHE_DIR/wine10-debs"
ATTEMPTS=${VELMORA_ROOT_ATTEMPTS:-4}
here=$(cd "$(dirname "$0")/.." && pwd)

# What the root holds beyond debootstrap's minimal base. dpkg-dev unpacks nghttp2's source
# package; git lets the signing script refuse a key that the work tree tracks.
PACKAGES=(
  wine64 wine
  clang-19 lld-19 g++-mingw-w64-x86-64-posix cmake ninja-build
  libboost-dev nlohmann-json3-dev googletest
  nsis osslsigncode dpkg-dev git
)
# Inside the root: the mingw-w64 build of nghttp2, and links to the header-only libraries (never
# /usr/include itself, whose glibc headers would clash with mingw's). cmake/dependencies.cmake
# looks here.
DEPS=/opt/velmora
# Change it whenever what the root holds changes: roots of another recipe are brought up to date.
RECIPE="recipe 3: wine, clang, mingw-w64, nsis, osslsigncode, nghttp2 in $DEPS"

root_is_current() { [ -f "$MARKER" ] && [ "$(cat "$MARKER")" = "$RECIPE" ]; }

case ${1:-} in
  --path) echo "$ROOT"; exit 0 ;;
  --background)
    root_is_current && exit 0
    mkdir -p "$CACHE_DIR"
    # Nothing of the caller's stays open in it: a pipe reading the caller's output would wait.
    "$0" </dev/null >/dev/null 2>&1 &
    exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--background|--path]" >&2; exit 2 ;;
esac

root_is_current && exit 0
mkdir -p "$CACHE_DIR"
exec 9>"$LOCK"
flock 9
root_is_current && exit 0  # made by the run we waited for

# The archives that apt's own entries name for Debian: its main archive and, where there is one,
# its security archive. No mirror or release is written here.
debian_archive() {  # label
  apt-get indextargets 'Target-Of: deb' 'Origin: Debian' "Label: $1" --format '$(REPO_URI)' |
    sort -u | head -n1
}
mirror=$(debian_archive Debian)
security=$(debian_archive Debian-Security)
if [ -z "$mirror" ]; then
  echo "wine10-root: no Debian archive among apt's entries; the root cannot be made" >&2
  exit 1
fi

# debootstrap mounts proc and sys inside the root while it works, and a run killed then leaves
# them mounted: removing the root must neither descend into them nor leave them behind.
discard_root() {
  [ -e "$ROOT" ] || return 0
  awk -v r="$ROOT" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts |
    sort -r | while read -r mount; do umount -l "$mount" || true; done
  rm -rf --one-file-system "$ROOT"
}

# Runs a shell script in the root, with proc and dev bound in a mount namespace of its own.
in_root() {  # script [args...]
  local script=$1
  shift
  unshare --mount --propagation private sh -c '
    root=$1 script=$2
    shift 2
    mount --bind /proc "$root/proc" && mount --rbind /dev "$root/dev" &&
      exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive sh -euc "$script" in-root "$@"' - "$ROOT" "$script" "$@"
}

# The suite's archives, binary and source, the security archive first so that its fixes win.
write_sources() {
  {
    if [ -n "$security" ]; then
      echo "deb $security stable-security main"
      echo "deb-src $security stable-security main"
    fi
    echo "deb $mirror stable main"
    echo "deb-src $mirror stable main"
  } >"$ROOT/etc/apt/sources.list"
}

# Brings a root that runs to this recipe: the packages, current with the security archive, and
# nghttp2 cross-built from the suite's source package with the root's own toolchain.
provision_root() {
  write_sources
  mkdir -p "$ROOT$DEPS"
  cp "$here/cmake/mingw-w64.cmake" "$ROOT$DEPS/mingw-w64.cmake"
  in_root '
    apt-get update -qq
    apt-get upgrade -y -qq
    apt-get install -y -qq --no-install-recommends "$@"
    apt-get clean
  ' "${PACKAGES[@]}" >>"$LOG" 2>&1 || return 1
  in_root '
    deps=$1
    rm -rf "$deps/nghttp2-mingw" "$deps/source"
    mkdir -p "$deps/source" "$deps/mingw-include"
    cd "$deps/source"
    # The newest version whose files the archive serves: a mirror may list a point release
    # before it serves it.
    for version in $(apt-cache showsrc nghttp2 | sed -n "s/^Version: //p" | sort -u -r -V); do
      apt-get source -qq "nghttp2=$version" && break
    done
    src=$(find . -maxdepth 1 -type d -name "nghttp2-*" | head -n1)
    cmake -S "$src" -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$deps/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps/nghttp2-mingw" \
      -DENABLE_LIB_ONLY=ON -DBUILD_STATIC_LIBS=ON -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF \
      -DHAVE_CLOCK_GETTIME=0
    cmake --build build
    cmake --install build
    echo "$version" >"$deps/nghttp2-mingw/debian-version"
    cd / && rm -rf "$deps/source"
    for d in boost nlohmann; do ln -sfn "/usr/include/$d" "$deps/mingw-include/$d"; done
  ' "$DEPS" >>"$LOG" 2>&1 || return 1
  root_runs_wine
}

# Wine finds its own files through /proc. Headless console programs need nothing more.
root_runs_wine() {
  local version
  version=$(unshare --mount --propagation private sh -c \
    'mount --bind /proc "$1/proc" && exec chroot "$1" wine --version' - "$ROOT" 2>>"$LOG") ||
    return 1
  echo "wine10-root: $version" >>"$LOG"
  case $version in wine-[0-9]*) return 0 ;; *) return 1 ;; esac
}

: >"$LOG"
if [ -f "$MARKER" ]; then
  echo "wine10-root: bringing $ROOT up to date (log in $LOG)" >&2
  rm -f "$MARKER"
  if provision_root; then
    echo "$RECIPE" >"$MARKER"
    echo "wine10-root: brought $ROOT up to date" >&2
    exit 0
  fi
  echo "wine10-root: could not bring $ROOT up to date; making it anew" >&2
fi
mkdir -p "$DEBS"
echo "wine10-root: making $ROOT from $mirror (3 to 10 minutes; log in $LOG)" >&2
for attempt in $(seq "$ATTEMPTS"); do
  discard_root
  echo "wine10-root: attempt $attempt" >>"$LOG"
  # The release is verified against the machine's Debian keyring: named here, so that a missing
  # keyring stops the run rather than letting anything through unchecked.
  if debootstrap --variant=minbase --include=wine64,wine --cache-dir="$DEBS" \
       --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
       stable "$ROOT" "$mirror" >>"$LOG" 2>&1 && provision_root; then
    rm -rf "$DEBS"
    echo "$RECIPE" >"$MARKER"
    echo "wine10-root: made $ROOT" >&2
    exit 0
  fi
  [ "$attempt" -lt "$ATTEMPTS" ] && sleep $((attempt * 15))
done
discard_root
echo "wine10-root: could not make the root after $ATTEMPTS attempts; the end of $LOG:" >&2
tail -n 30 "$LOG" >&2
exit 1
