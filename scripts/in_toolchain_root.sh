#!/usr/bin/env bash
# Runs a command with the toolchain of the Debian root (scripts/wine10_root.sh; made first if set-up
# only started it), the one that builds everything that ships. Paths mean the same inside and out:
# the work tree, the build and layout folders it names (MINGW_BUILD, DIST) when they lie outside
# it, and the machine's temporary folder are bound at their own paths; git's own folder (for a
# linked work tree) and the folders of the signing certificate and its password are bound
# read-only. The environment passes through. Needs root.
#
#   scripts/in_toolchain_root.sh COMMAND ARGS...
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
"$repo/scripts/wine10_root.sh" || { echo "in_toolchain_root: the Debian root could not be made" >&2; exit 1; }

binds=("$repo")
readonly_binds=()
for dir in "${MINGW_BUILD:-}" "${DIST:-}"; do
  [ -n "$dir" ] || continue
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  case $dir in "$repo" | "$repo"/*) ;; *) binds+=("$dir") ;; esac
done
common_dir=$(git -C "$repo" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
[ -n "$common_dir" ] && readonly_binds+=("$common_dir")
for file in "${VELMORA_SIGN_PFX:-}" "${VELMORA_SIGN_PASSWORD_FILE:-}"; do
  [ -n "$file" ] && [ -e "$file" ] && readonly_binds+=("$(cd "$(dirname "$file")" && pwd)")
done

export VELMORA_IN_TOOLCHAIN_ROOT=1
VELMORA_WINE10_ROOT=$("$repo/scripts/wine10_root.sh" --path) \
  VELMORA_ROOT_BINDS=$(IFS=:; echo "${binds[*]}") \
  VELMORA_ROOT_READONLY_BINDS=$(IFS=:; echo "${readonly_binds[*]:-}") \
  exec "$repo/scripts/in_wine10_root.sh" "$@"
