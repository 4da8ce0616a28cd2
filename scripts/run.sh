#!/usr/bin/env bash
# `make run`: runs the built system under Wine in a prefix of this run's own (under build/), in the
# machine's own network, and leaves it running. With helper.exe built, the helper is installed as a
# service from a folder whose path holds a space; until then hub-console.exe serves the hub.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/wine_prefix.sh

DIST=${DIST:-dist}
RUN_DIR=$repo/${RUN_DIR:-build/run}
export WINEPREFIX=$RUN_DIR/prefix
hub_url=http://127.0.0.1:47890

# A previous `make run` is replaced, never left beside this one.
if [ -f "$RUN_DIR/hub-console.holder" ]; then
  kill "$(cat "$RUN_DIR/hub-console.holder")" 2>/dev/null || true
  rm -f "$RUN_DIR/hub-console.holder"
fi
[ -d "$WINEPREFIX" ] && stop_wine_server
mkdir -p "$RUN_DIR"
echo "run: preparing the Wine prefix $WINEPREFIX"
make_template_prefix "$WINEPREFIX"
start_wine_server

answers() {  # waits up to 30 s for GET /logs to answer 200
  for _ in $(seq 150); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$hub_url/logs")" = 200 ] && return 0
    sleep 0.2
  done
  return 1
}

if [ -f "$DIST/helper/helper.exe" ]; then
  install_dir="$WINEPREFIX/drive_c/Program Files/Velmora Helper"
  windows_exe='C:\Program Files\Velmora Helper\helper.exe'
  mkdir -p "$install_dir"
  cp "$DIST"/helper/* "$install_dir/"
  core_sha=$(sha256sum "$install_dir/NimbrelCore.exe" | cut -d' ' -f1)
  echo "run: installing the helper service from $install_dir"
  if ! timeout 60 wine "$windows_exe" install </dev/null; then
    echo "run: helper.exe install failed" >&2
    exit 1
  fi
  answers || { echo "run: the installed service does not answer on $hub_url" >&2; exit 1; }
  echo
  echo "The helper runs as the Windows service NimbrelHelperService in $WINEPREFIX:"
  echo "  curl -s $hub_url/logs"
  echo "  curl -s '$hub_url/ping?coreSha256=$core_sha'"
  echo "Remove it with:"
  echo "  WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine '$windows_exe' uninstall"
  echo "and end this Wine prefix with:"
  echo "  WINEPREFIX='$WINEPREFIX' wineserver -k"
else
  [ -f "$DIST/helper/hub-console.exe" ] || { echo "run: nothing to run in $DIST/helper yet" >&2; exit 1; }
  core_sha=$(sha256sum "$DIST/helper/NimbrelCore.exe" | cut -d' ' -f1)
  log=$RUN_DIR/hub-console.log
  # hub-console stops when its standard input ends: a holder keeps that pipe open until killed.
  fifo=$RUN_DIR/hub-console.stdin
  rm -f "$fifo"
  mkfifo "$fifo"
  setsid bash -c 'exec wine "$1" <"$2" >"$3" 2>&1' - "$DIST/helper/hub-console.exe" "$fifo" "$log" \
    </dev/null >/dev/null 2>&1 &
  setsid bash -c 'exec sleep infinity >"$1"' - "$fifo" </dev/null >/dev/null 2>&1 &
  holder=$!
  echo "$holder" >"$RUN_DIR/hub-console.holder"
  echo "run: starting hub-console.exe from $DIST/helper (output in $log)"
  for _ in $(seq 150); do
    grep -q "helper hub ready on 127.0.0.1:47890" "$log" 2>/dev/null && break
    sleep 0.2
  done
  grep -q "helper hub ready" "$log" 2>/dev/null || { echo "run: hub-console did not start:" >&2; cat "$log" >&2; exit 1; }
  echo
  echo "hub-console.exe serves the hub on $hub_url (until helper.exe is built):"
  echo "  curl -s $hub_url/logs"
  echo "  curl -s '$hub_url/ping?coreSha256=$core_sha'"
  echo "Stop it (a graceful stop) with:"
  echo "  kill $holder"
  echo "and end this Wine prefix with:"
  echo "  WINEPREFIX='$WINEPREFIX' wineserver -k"
fi
