#!/usr/bin/env bash
# ctest for the mingw build: it starts each test through wine, so it needs a primed prefix of its own.
# Usage: ctest_under_wine.sh TEMPLATE_PREFIX PREFIX MINGW_BUILD
set -uo pipefail
. "$(dirname "$0")/wine_prefix.sh"
export WINEPREFIX=$2
copy_prefix "$1" "$WINEPREFIX"
start_wine_server
# ctest starts each test program through wine: they inherit the fixed address layout.
"${FIXED_ADDRESS_LAYOUT[@]}" ctest --test-dir "$3" --output-on-failure --timeout 600 </dev/null
status=$?
stop_wine_server
exit $status
