#!/usr/bin/env bash
# `make run`: runs the built system under Wine in a prefix of this run's own (under build/), in the
# machine's own network, and leaves it running. With helper.exe built, the helper is installed as a
# service from a folder whose path holds a space; until then hub-console.exe serves the hub. With
# tamsel.exe laid out in $DIST, the desktop host runs too, installed in "C:\Program Files\Velmora",
# on an X display of its own (Xvfb) unless DISPLAY is set.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/wine_prefix.sh

DIST=${DIST:-dist}
RUN_DIR=$repo/${RUN_DIR:-build/run}
export WINEPREFIX=$RUN_DIR/prefix
hub_url=http://127.0.0.1:47890

# A previous `make run` is replaced, never left beside this one.
for holder in hub-console.holder host.pid xvfb.pid; do
  if [ -f "$RUN_DIR/$holder" ]; then
    kill "$(cat "$RUN_DIR/$holder")" 2>/dev/null || true
    rm -f "$RUN_DIR/$holder"
  fi
done
[ -d "$WINEPREFIX" ] && stop_wine_server
mkdir -p "$RUN_DIR"

# The host needs an X display; Wine's desktop process binds to it when the server is primed.
own_display=
if [ -f "$DIST/tamsel.exe" ] && [ -z "${DISPLAY:-}" ]; then
  exec {displayfd}<> <(:)
  setsid Xvfb -displayfd "$displayfd" -screen 0 1280x1600x24 -nolisten tcp \
    </dev/null >"$RUN_DIR/xvfb.log" 2>&1 &
  echo $! >"$RUN_DIR/xvfb.pid"
  read -r -t 30 -u "$displayfd" display_number ||
    { echo "run: Xvfb did not start:" >&2; cat "$RUN_DIR/xvfb.log" >&2; exit 1; }
  exec {displayfd}<&-
  export DISPLAY=:$display_number
  own_display=$DISPLAY
fi

echo "run: preparing the Wine prefix $WINEPREFIX"
make_template_prefix "$WINEPREFIX"
# The server outlives this script: it must not hold the caller's output open (make run | tee).
start_wine_server >"$RUN_DIR/wineserver.log" 2>&1

answers() {  # waits up to 30 s for GET /logs to answer 200
  for _ in $(seq 150); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$hub_url/logs")" = 200 ] && return 0
    sleep 0.2
  done
  return 1
}

run_helper_service() {
  local install_dir="$WINEPREFIX/drive_c/Program Files/Velmora Helper"
  local windows_exe='C:\Program Files\Velmora Helper\helper.exe'
  mkdir -p "$install_dir"
  cp "$DIST"/helper/* "$install_dir/"
  local core_sha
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
}

run_hub_console() {
  local core_sha log fifo holder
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
}

windows_path() {  # a Linux path outside the prefix as Wine's drive Z: sees it
  printf 'Z:%s' "${1//\//\\}"
}

run_host() {
  local install_dir="$WINEPREFIX/drive_c/Program Files/Velmora"
  local outbox=$RUN_DIR/host-outbox.jsonl inbox=$RUN_DIR/host-inbox.jsonl log=$RUN_DIR/host.log
  mkdir -p "$install_dir"
  cp -r "$DIST"/*.exe "$DIST"/*.dll "$DIST/data" "$install_dir/"
  : >"$outbox"
  : >"$inbox"
  echo "run: starting tamsel.exe from $install_dir on display $DISPLAY"
  (
    cd "$install_dir"
    FLUTTER_STANDIN_OUTBOX=$(windows_path "$outbox") FLUTTER_STANDIN_INBOX=$(windows_path "$inbox") \
      exec setsid wine 'C:\Program Files\Velmora\tamsel.exe' </dev/null >"$log" 2>&1
  ) &
  local host=$!
  echo "$host" >"$RUN_DIR/host.pid"
  for _ in $(seq 150); do
    grep -q '"first-frame"' "$outbox" 2>/dev/null && break
    kill -0 "$host" 2>/dev/null || break
    sleep 0.2
  done
  grep -q '"first-frame"' "$outbox" 2>/dev/null ||
    { echo "run: the host did not show its window (log $log, outbox $outbox)" >&2; exit 1; }
  echo
  echo "The desktop host tamsel.exe runs on display $DISPLAY. Watch its channel and the engine:"
  echo "  tail -f $outbox"
  echo "Ask it for a network snapshot as the user interface would:"
  echo "  echo '{\"channel\":\"com.corlin.zarvel/realm_net\",\"method\":\"refresh\",\"args\":null}' >>$inbox"
  echo "Take a screenshot:"
  echo "  xwd -root -silent -display $DISPLAY | convert xwd:- shot.png"
  echo "Stop it with:"
  echo "  kill $host"
  if [ -n "$own_display" ]; then
    echo "and its X display with:"
    echo "  kill $(cat "$RUN_DIR/xvfb.pid")"
  fi
}

ran=
if [ -f "$DIST/helper/helper.exe" ]; then
  run_helper_service
  ran=1
elif [ -f "$DIST/helper/hub-console.exe" ]; then
  run_hub_console
  ran=1
fi
if [ -f "$DIST/tamsel.exe" ]; then
  run_host
  ran=1
fi
[ -n "$ran" ] || { echo "run: nothing to run in $DIST yet" >&2; exit 1; }
echo
echo "End this Wine prefix (everything above) with:"
echo "  WINEPREFIX='$WINEPREFIX' wineserver -k"
