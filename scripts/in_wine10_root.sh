#!/bin/sh
# Runs a command (wine, wineserver, wineboot, or a build step) in the Debian root that
# scripts/wine10_root.sh made, with the machine's proc, dev and temporary folder bound in: a prefix
# under /tmp is the same path inside and out, and a program keeps the caller's network namespace,
# so Linux clients reach it over loopback as usual. Needs root.
#
#   VELMORA_WINE10_ROOT=ROOT scripts/in_wine10_root.sh wine PROGRAM ARGS...
#
# VELMORA_ROOT_BINDS and VELMORA_ROOT_READONLY_BINDS may name more folders, separated by colons,
# to bind at their own paths (scripts/in_toolchain_root.sh names the work tree).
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
bind() {  # dir, then "ro" for a read-only bind
  case $1 in /tmp | /tmp/*) return 0 ;; esac  # there already
  mkdir -p "$root$1"
  mount --bind "$1" "$root$1"
  [ "${2:-}" = ro ] && mount -o remount,bind,ro "$root$1"
  return 0
}
IFS=:
for dir in ${VELMORA_ROOT_BINDS:-}; do
  if [ -n "$dir" ]; then bind "$dir"; fi
done
for dir in ${VELMORA_ROOT_READONLY_BINDS:-}; do
  if [ -n "$dir" ]; then bind "$dir" ro; fi
done
unset IFS
# Wine maps the working folder to the Windows one: keep it where the root has it too.
dir=/
[ -d "$root$PWD" ] && dir=$PWD
exec chroot "$root" env -u VELMORA_IN_WINE10_MOUNTS -u VELMORA_ROOT_BINDS \
  -u VELMORA_ROOT_READONLY_BINDS --chdir="$dir" "$@"
