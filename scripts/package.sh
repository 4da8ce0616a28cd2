#!/usr/bin/env bash
# `make package`: the Windows setup program $DIST/Velmora-Setup-<version>.exe, made with NSIS from
# the installed-files layout that `make build` leaves in $DIST. The version comes from VERSION
# through the header that the mingw build generates from it (cmake/version.cmake).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
MINGW_BUILD=${MINGW_BUILD:-build/mingw}
DIST=${DIST:-dist}

version_nsh=$repo/$MINGW_BUILD/version/velmora_version.nsh
[ -f "$version_nsh" ] || { echo "package: $version_nsh is missing: run make build first" >&2; exit 1; }
dist=$(cd "$DIST" && pwd)

# A setup program of an earlier version would be mistaken for this one.
rm -f "$dist"/Velmora-Setup-*.exe
makensis -V2 -INPUTCHARSET UTF8 \
  "-DDIST=$dist" "-DVERSION_NSH=$version_nsh" "-DHOST_ICON=$repo/host/resources/tamsel.ico" \
  installer/velmora.nsi
echo "package: $(ls "$dist"/Velmora-Setup-*.exe)"

# The same with the end-to-end tests' hooks (installer/testing/), beside the other test tools, never
# in $DIST.
testing=$repo/$MINGW_BUILD/installer/testing
mkdir -p "$testing"
rm -f "$testing"/Velmora-Setup-*.exe
makensis -V2 -INPUTCHARSET UTF8 \
  "-DDIST=$dist" "-DVERSION_NSH=$version_nsh" "-DHOST_ICON=$repo/host/resources/tamsel.ico" \
  "-DTEST_HOOKS=$repo/installer/testing/setup_test_hooks.nsh" "-DOUT_FOLDER=$testing" \
  installer/velmora.nsi
echo "package: $(ls "$testing"/Velmora-Setup-*.exe) (for the tests)"
