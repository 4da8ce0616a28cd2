#!/usr/bin/env bash
# Configures and builds the mingw preset (unit tests included) and lays out the installed files in
# $DIST: helper/helper.exe with the stand-in helper/NimbrelCore.exe beside it, plus
# helper/hub-console.exe. Programs that are not part of the tree yet are skipped.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
MINGW_BUILD=${MINGW_BUILD:-build/mingw}
DIST=${DIST:-dist}
JOBS=${JOBS:-2}

cmake --preset mingw -B "$MINGW_BUILD" >/dev/null
cmake --build "$MINGW_BUILD" -j"$JOBS"

rm -rf "$DIST/helper"
mkdir -p "$DIST/helper"
for exe in helper.exe NimbrelCore.exe hub-console.exe; do
  if [ -f "$MINGW_BUILD/helper/$exe" ]; then
    cp "$MINGW_BUILD/helper/$exe" "$DIST/helper/"
  else
    echo "build: $exe is not built yet, left out of $DIST/helper" >&2
  fi
done
echo "build: $(ls "$DIST/helper" | tr '\n' ' ')in $DIST/helper"
