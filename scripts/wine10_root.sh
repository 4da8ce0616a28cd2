#!/usr/bin/env bash
# Makes, once, the Debian root of the suite "stable", whose Wine reports the real owner of every
# Windows program's socket: the end-to-end stage that checks callers runs in it. It is kept in the
# build cache beside the cross-built nghttp2. The root counts as made only once its marker is
# written, last, so a failed or interrupted run never leaves a root that looks whole.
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

case ${1:-} in
  --path) echo "$ROOT"; exit 0 ;;
  --background)
    [ -f "$MARKER" ] && exit 0
    mkdir -p "$CACHE_DIR"
    # Nothing of the caller's stays open in it: a pipe reading the caller's output would wait.
    "$0" </dev/null >/dev/null 2>&1 &
    exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--background|--path]" >&2; exit 2 ;;
esac

[ -f "$MARKER" ] && exit 0
mkdir -p "$CACHE_DIR"
exec 9>"$LOCK"
flock 9
[ -f "$MARKER" ] && exit 0  # made by the run we waited for

# The mirror that apt's own entries name for Debian's main archive (not its security archive).
mirror=$(apt-get indextargets 'Target-Of: deb' 'Origin: Debian' 'Label: Debian' \
  --format '$(REPO_URI)' | sort -u | head -n1)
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
mkdir -p "$DEBS"
echo "wine10-root: making $ROOT from $mirror (2 to 10 minutes; log in $LOG)" >&2
for attempt in $(seq "$ATTEMPTS"); do
  discard_root
  echo "wine10-root: attempt $attempt" >>"$LOG"
  # The release is verified against the machine's Debian keyring: named here, so that a missing
  # keyring stops the run rather than letting anything through unchecked.
  if debootstrap --variant=minbase --include=wine64,wine --cache-dir="$DEBS" \
       --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
       stable "$ROOT" "$mirror" >>"$LOG" 2>&1 && root_runs_wine; then
    rm -rf "$ROOT/var/cache/apt/archives/"*.deb "$DEBS"
    touch "$MARKER"
    echo "wine10-root: made $ROOT" >&2
    exit 0
  fi
  [ "$attempt" -lt "$ATTEMPTS" ] && sleep $((attempt * 15))
done
discard_root
echo "wine10-root: could not make the root after $ATTEMPTS attempts; the end of $LOG:" >&2
tail -n 30 "$LOG" >&2
exit 1
