#!/usr/bin/env bash
# `make run`: installs the system with its setup program (`make package`) into a Wine prefix of this
# run's own (under build/), as a user gets it: the host in "C:\Program Files\Velmora" and the helper
# service NimbrelHelperService, which serves the machine's own loopback. Then starts the host from
# there, on an X display of its own (Xvfb) unless DISPLAY is set, and leaves everything running.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
. scripts/wine_prefix.sh

DIST=${DIST:-dist}
RUN_DIR=$repo/${RUN_DIR:-build/run}
export WINEPREFIX=$RUN_DIR/prefix
setup=$repo/$DIST/Velmora-Setup-$(tr -d '[:space:]' <VERSION).exe
install_dir=$WINEPREFIX/drive_c/Program\ Files/Velmora
hub_url=http://127.0.0.1:47890

# A previous `make run` is replaced, never left beside this one.
for pid_file in host.pid xvfb.pid; do
  if [ -f "$RUN_DIR/$pid_file" ]; then
    kill "$(cat "$RUN_DIR/$pid_file")" 2>/dev/null || true
    rm -f "$RUN_DIR/$pid_file"
  fi
done
[ -d "$WINEPREFIX" ] && stop_wine_server
mkdir -p "$RUN_DIR"

wait_for() {  # WHAT COMMAND...: runs COMMAND every 0.2 s until it succeeds, for up to 30 s
  local what=$1
  shift
  for _ in $(seq 150); do
    "$@" && return 0
    sleep 0.2
  done
  echo "run: no $what within 30 s" >&2
  return 1
}

windows_path() {  # a Linux path outside the prefix as Wine's drive Z: sees it
  printf 'Z:%s' "${1//\//\\}"
}

# The host needs an X display; Wine's desktop process binds to it when the server is primed.
own_display=
if [ -z "${DISPLAY:-}" ]; then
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

echo "run: installing with $(basename "$setup") (silently, into C:\\Program Files\\Velmora)"
status=0
timeout 300 wine "$setup" /S </dev/null || status=$?
[ "$status" -eq 0 ] || { echo "run: the setup program failed with exit status $status" >&2; exit 1; }
hub_answers() { [ "$(curl -s -o /dev/null -w '%{http_code}' "$hub_url/logs")" = 200 ]; }
wait_for "answer from the helper service on $hub_url" hub_answers

outbox=$RUN_DIR/host-outbox.jsonl
inbox=$RUN_DIR/host-inbox.jsonl
host_log=$RUN_DIR/host.log
: >"$outbox"
: >"$inbox"
echo "run: starting tamsel.exe from $install_dir on display $DISPLAY"
(
  cd "$install_dir"
  FLUTTER_STANDIN_OUTBOX=$(windows_path "$outbox") FLUTTER_STANDIN_INBOX=$(windows_path "$inbox") \
    exec setsid "${FIXED_ADDRESS_LAYOUT[@]}" wine 'C:\Program Files\Velmora\tamsel.exe' </dev/null >"$host_log" 2>&1
) &
host=$!
echo "$host" >"$RUN_DIR/host.pid"
host_settled() { grep -q '"first-frame"' "$outbox" 2>/dev/null || ! kill -0 "$host" 2>/dev/null; }
wait_for "first frame of the host" host_settled
grep -q '"first-frame"' "$outbox" ||
  { echo "run: the host did not show its window (log $host_log, outbox $outbox)" >&2; exit 1; }

core_sha=$(sha256sum "$install_dir/helper/NimbrelCore.exe" | cut -d' ' -f1)
echo
echo "Velmora is installed in $install_dir."
echo "The helper runs as the Windows service NimbrelHelperService:"
echo "  curl -s $hub_url/logs"
echo "  curl -s '$hub_url/ping?coreSha256=$core_sha'"
echo "The desktop host tamsel.exe runs on display $DISPLAY. Watch its channel and the engine:"
echo "  tail -f $outbox"
echo "Ask it for a network snapshot as the user interface would:"
echo "  echo '{\"channel\":\"com.corlin.zarvel/realm_net\",\"method\":\"refresh\",\"args\":null}' >>$inbox"
echo "Take a screenshot:"
echo "  xwd -root -silent -display $DISPLAY | convert xwd:- shot.png"
echo "Stop the host with:"
echo "  kill $host"
echo "Uninstall everything as from the installed apps (the host closes, the service goes):"
echo "  WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine 'C:\\Program Files\\Velmora\\uninstall.exe' /S"
echo "End this Wine prefix (all of the above) with:"
echo "  WINEPREFIX='$WINEPREFIX' wineserver -k"
if [ -n "$own_display" ]; then
  echo "and its X display with:"
  echo "  kill $(cat "$RUN_DIR/xvfb.pid")"
fi
