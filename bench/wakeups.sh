#!/usr/bin/env bash
# How often an idle hub wakes up (part of `make bench`), figures only: the context switches of the
# hub's process under Wine, summed over its threads, over BENCH_IDLE_SECONDS (default 60) in three
# states: no connection; four idle keep-alive connections (two HTTP/1.1, two h2c, each after one
# request); a Core running that writes nothing, with no connection.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VELMORA_PRIVATE_NET:-}" ]; then
  exec "$repo/scripts/in_private_net.sh" "$0" "$@"
fi
build=$(realpath "${BUILD_DIR:-$repo/build/mingw}")
seconds=${BENCH_IDLE_SECONDS:-60}
settle=2  # seconds for the hub to finish with what set the state up

for f in "$build/helper/hub-console.exe" "$build/helper/NimbrelCore.exe"; do
  [ -f "$f" ] || { echo "wakeups: $f is missing; run make build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/velmora-wakeups.XXXXXX)
cleanup() {
  [ -n "${idle_fd:-}" ] && exec {idle_fd}>&-
  stop_wine_server
  rm -rf "$work"
}
trap cleanup EXIT
. "$repo/bench/hub_under_wine.sh"

start_bench_wine
start_hub
printf 'run\n' >"$app/NimbrelCore.script"

switches() {  # NAME: measures the current state and prints its line
  sleep "$settle"
  local total started ended
  read -r total started ended < <(/usr/bin/python3 "$repo/bench/context_switches.py" "$hub_pid" "$seconds")
  printf '%-52s %10s %10s   (threads started %s, ended %s)\n' "$1" "$total" \
    "$(awk -v n="$total" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }')" "$started" "$ended"
}

echo
printf '%-52s %10s %10s\n' "hub context switches over ${seconds} s" "total" "per second"
switches "no connection"

mkfifo "$work/idle-in"
/usr/bin/python3 "$repo/bench/idle_connections.py" <"$work/idle-in" >"$work/idle.out" &
idle_pid=$!
exec {idle_fd}>"$work/idle-in"
for _ in $(seq 300); do
  grep -qs ready "$work/idle.out" && break
  sleep 0.1
done
grep -qs ready "$work/idle.out" || { echo "wakeups: the idle connections did not open" >&2; exit 1; }
switches "4 idle keep-alive connections (2 HTTP/1.1, 2 h2c)"
exec {idle_fd}>&-
idle_fd=
wait "$idle_pid"
grep -q 'kept 4 of 4' "$work/idle.out" ||
  echo "wakeups: the hub closed idle connections inside the window ($(tail -n 1 "$work/idle.out"))"

session=$(printf '%032x' "$RANDOM$RANDOM")
address='\\\\.\\pipe\\NimbrelCore_'$(printf '%032x' "$RANDOM")
started=$(curl -s --max-time 60 -H 'Content-Type: application/json' \
  --data "{\"address\":\"$address\",\"sessionId\":\"$session\"}" http://127.0.0.1:47890/start)
case $started in
  *'"pid":'*) switches "a Core running that writes nothing, no connection" ;;
  *) echo "wakeups: the Core did not start: $started" >&2; exit 1 ;;
esac
curl -s --max-time 60 -o /dev/null -H 'Content-Type: application/json' \
  --data "{\"sessionId\":\"$session\"}" http://127.0.0.1:47890/stop

stop_hub
echo "wakeups: the hub stopped with exit status $hub_status"
