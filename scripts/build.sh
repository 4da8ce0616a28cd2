#!/usr/bin/env bash
# Configures and builds the mingw preset (unit tests included) with the toolchain of the Debian
# root (scripts/in_toolchain_root.sh), and lays out the installed files in $DIST: the desktop host
# tamsel.exe with flutter_windows.dll, the six plugin libraries and data\ (placeholder app.so,
# icudtl.dat and flutter_assets\) directly in $DIST; helper/helper.exe with the stand-in
# helper/NimbrelCore.exe beside it, plus helper/hub-console.exe.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
if [ -z "${VELMORA_IN_TOOLCHAIN_ROOT:-}" ]; then
  exec scripts/in_toolchain_root.sh scripts/build.sh "$@"
fi
MINGW_BUILD=${MINGW_BUILD:-build/mingw}
DIST=${DIST:-dist}
JOBS=${JOBS:-2}

cmake --preset mingw -B "$MINGW_BUILD" >/dev/null
cmake --build "$MINGW_BUILD" -j"$JOBS"

rm -rf "$DIST/helper"
mkdir -p "$DIST/helper"
for exe in helper.exe NimbrelCore.exe hub-console.exe; do
  cp "$MINGW_BUILD/helper/$exe" "$DIST/helper/"
done
echo "build: $(ls "$DIST/helper" | tr '\n' ' ')in $DIST/helper"

# The desktop host as installed. The engine and the plugins are this tree's stand-ins; the data
# files are placeholders the stand-in engine only checks for.
HOST_FILES=(
  host/tamsel.exe
  flutter_standin/flutter_windows.dll
  flutter_standin/file_selector_windows_plugin.dll
  flutter_standin/flutter_udid_plugin.dll
  flutter_standin/screen_retriever_windows_plugin.dll
  flutter_standin/tray_manager_plugin.dll
  flutter_standin/url_launcher_windows_plugin.dll
  flutter_standin/window_manager_plugin.dll
)
for built in "${HOST_FILES[@]}"; do
  cp "$MINGW_BUILD/$built" "$DIST/"
done
rm -rf "$DIST/data"
mkdir -p "$DIST/data/flutter_assets"
printf 'placeholder: the application library is built separately\n' >"$DIST/data/app.so"
printf 'placeholder: ICU data\n' >"$DIST/data/icudtl.dat"
printf '{"placeholder": "the application assets are built separately"}\n' \
  >"$DIST/data/flutter_assets/AssetManifest.json"
echo "build: the host, its libraries and data/ in $DIST"
