#!/bin/sh
# Runs a command (wine, wineserver, wineboot) in the Wine 10 root that scripts/wine10_root.sh made,
# with the machine's proc, dev and temporary folder bound in: a prefix under /tmp is the same path
# inside and out, and a program keeps the caller's network namespace, so Linux clients reach it
# over loopback as usual. Needs root.
#
#   VELMORA_WINE10_ROOT=ROOT scripts/in_wine10_root.sh wine PROGRAM ARGS...
#
# The mounts belong to a mount namespace of the command's own: they end with the last process that
# uses them (for a persistent wineserver, when it ends), so nothing is left mounted after a run,
# whether it passed, failed or was interrupted, and parallel runs never share a mount.
set -eu
root=${VELMORA_WINE10_ROOT:?the Wine 10 root (scripts/wine10_root.sh --path)}
if [ ! -f "$root/.velmora-root-complete" ]; then
  echo "in_wine10_root: $root is not a finished root: run scripts/wine10_root.sh" >&2
  exit 125
fi
if [ -z "${VELMORA_IN_WINE10_MOUNTS:-}" ]; then
  VELMORA_IN_WINE10_MOUNTS=1 exec unshare --mount --propagation private "$0" "$@"
fi
mount --bind /proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --bind /tmp "$root/tmp"
# Wine maps the working folder to the Windows one: keep it where the root has it too.
dir=/
[ -d "$root$PWD" ] && dir=$PWD
exec chroot "$root" env -u VELMORA_IN_WINE10_MOUNTS --chdir="$dir" "$@"
