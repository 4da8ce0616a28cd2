#!/usr/bin/env bash
# Benchmarks of the hub under Wine, printed as figures (never pass/fail), from one run in one prefix:
#  - the hub beside a peer server that gives the same GET /logs reply (bench/peer/: Go's net/http
#    with x/net's h2c) and beside a bare fixed-reply server on the hub's own libraries: requests
#    per second over HTTP/1.1 keep-alive (10 connections) and h2c (10 connections x 10 streams);
#    private bytes after start-up and after the load; threads after start-up; wake-ups over
#    BENCH_IDLE_SECONDS (default 30) with no connection and with four idle keep-alive connections;
#    the cold start to the first reply;
#  - the hub's own: its wake-ups while a Core runs that writes nothing, the ping's time on a
#    64 MiB Core beside the time CNG alone takes to hash that file, and its private bytes while
#    hostile clients hold it (bench/hostile_load.py).
# Runs in a network namespace and Wine prefix of its own, so it disturbs nothing else.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VELMORA_PRIVATE_NET:-}" ]; then
  exec "$repo/scripts/in_private_net.sh" "$0" "$@"
fi
build=$(realpath "${BUILD_DIR:-$repo/build/mingw}")
requests=${BENCH_REQUESTS:-30000}
rounds=${BENCH_ROUNDS:-7}
idle_seconds=${BENCH_IDLE_SECONDS:-30}
cold_starts=3
settle=2  # seconds for a server to finish with what set an idle state up
hub_port=47890 bare_port=47891 peer_port=47892

for f in "$build/helper/hub-console.exe" "$build/helper/NimbrelCore.exe" \
         "$build/bench/bare-server.exe" "$build/bench/cng-hash.exe"; do
  [ -f "$f" ] || { echo "bench: $f is missing; run make build first" >&2; exit 1; }
done
[ -f "$build/bench/go-peer.exe" ] ||
  { echo "bench: $build/bench/go-peer.exe is missing; make bench builds it" >&2; exit 1; }

# With two processors or more, the clients keep to the first and everything under Wine to the
# second. Left to the scheduler, the servers' rates swing by a third from round to round
# depending on where the client happens to land.
client=() server=()
if [ "$(nproc)" -ge 2 ]; then
  taskset -p -c 1 $$ >/dev/null
  client=(taskset -c 0)
  server=(taskset -c 1)  # for what a client starts: the cold start's servers
fi

work=$(mktemp -d /tmp/velmora-bench.XXXXXX)
idle_fds=() idle_pids=()
cleanup() {
  for fd in "${idle_fds[@]}"; do exec {fd}>&-; done
  [ -n "${bare_pid:-}" ] && kill "$bare_pid" 2>/dev/null || true
  stop_wine_server
  rm -rf "$work"
}
trap cleanup EXIT
. "$repo/bench/hub_under_wine.sh"
. "$repo/bench/peer_under_wine.sh"

rate() {  # h2load arguments...; prints requests per second
  "${client[@]}" h2load "$@" 2>/dev/null | awk '/^finished in/ { gsub(",", "", $4); print $4 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

# Wine reports no commit charge for other processes; the private memory of a server's process as
# the kernel counts it (private clean + dirty pages) is the same figure.
private_bytes() {  # PID
  awk '/^Private_(Clean|Dirty)/ { kb += $2 } END { print kb * 1024 }' "/proc/$1/smaps_rollup"
}
# Of those, the anonymous pages alone (heap, stacks, pages written to): what Windows counts as a
# process's private bytes. The clean pages of mapped files (program code, libraries) count above
# only while no other process maps them too, so that figure moves with what else runs.
anonymous_bytes() {  # PID
  awk '/^Anonymous:/ { kb += $2 } END { print kb * 1024 }' "/proc/$1/smaps_rollup"
}
hub_bytes() { private_bytes "$hub_pid"; }  # hostile_load's figure
threads() { ls "/proc/$1/task" | wc -l; }  # PID: the Windows process's threads and Wine's own

start_bench_wine

# Cold start: each server launched afresh from a folder of its own under the warm Wine server,
# taking turns, timed to its first answered GET /logs (bench/cold_start.py). First, while no
# connection of the rest has left its trace on the machine. The peer serves the body of the hub's
# first reply.
cold=$work/cold
mkdir -p "$cold"
cp "$build/helper/hub-console.exe" "$build/helper/NimbrelCore.exe" "$build/bench/go-peer.exe" "$cold/"
cold_start() {  # [--save-body FILE] PORT COMMAND...: prints the milliseconds to the first reply
  local options=()
  [ "$1" = --save-body ] && { options=("$1" "$2"); shift 2; }
  "${client[@]}" /usr/bin/python3 "$repo/bench/cold_start.py" "${options[@]}" "$1" \
    "${server[@]}" "${FIXED_ADDRESS_LAYOUT[@]}" wine "${@:2}"
}
hub_cold=() peer_cold=()
for _ in $(seq "$cold_starts"); do
  hub_cold+=("$(cold_start --save-body "$cold/logs-body" "$hub_port" "$cold/hub-console.exe")")
  peer_cold+=("$(cold_start "$peer_port" "$cold/go-peer.exe" "$peer_port" "$(windows_path "$cold/logs-body")")")
done
hub_cold_ms=$(median "${hub_cold[@]}") peer_cold_ms=$(median "${peer_cold[@]}")

start_hub
# Not holding the hub's standard input open: closing it must stop the hub.
"${FIXED_ADDRESS_LAYOUT[@]}" wine "$build/bench/bare-server.exe" "$bare_port" >"$work/bare.out" 2>&1 {hub_stdin}>&- &
bare_pid=$!
for _ in $(seq 100); do
  grep -q ready "$work/bare.out" 2>/dev/null && break
  sleep 0.1
done

# The peer serves the hub's GET /logs body as the hub holds it now, so both send the same bytes.
curl -s -o "$work/logs-body" "http://127.0.0.1:$hub_port/logs"
start_peer "$peer_port" "$work/logs-body"
curl -s -o "$work/peer-body" "http://127.0.0.1:$peer_port/logs"
cmp -s "$work/logs-body" "$work/peer-body" ||
  echo "bench: the peer's GET /logs reply differs from the hub's; its figures compare unlike work"
sleep 1
hub_first=$(private_bytes "$hub_pid") peer_first=$(private_bytes "$peer_pid")
hub_first_anon=$(anonymous_bytes "$hub_pid") peer_first_anon=$(anonymous_bytes "$peer_pid")
hub_threads=$(threads "$hub_pid") peer_threads=$(threads "$peer_pid")

# The median of several rounds, the servers taking turns, so that a busy moment of the machine
# hits all of them and one lucky round decides nothing.
compare() {  # h2load arguments...; sets hub_rate, peer_rate and bare_rate
  local hub=() peer=() bare=() port
  for port in "$hub_port" "$peer_port" "$bare_port"; do  # warm-up
    rate "$@" -n 2000 "http://127.0.0.1:$port/logs" >/dev/null
  done
  for _ in $(seq "$rounds"); do
    hub+=("$(rate "$@" -n "$requests" "http://127.0.0.1:$hub_port/logs")")
    peer+=("$(rate "$@" -n "$requests" "http://127.0.0.1:$peer_port/logs")")
    bare+=("$(rate "$@" -n "$requests" "http://127.0.0.1:$bare_port/logs")")
  done
  hub_rate=$(median "${hub[@]}") peer_rate=$(median "${peer[@]}") bare_rate=$(median "${bare[@]}")
}
compare --h1 -c 10
h1_hub=$hub_rate h1_peer=$peer_rate h1_bare=$bare_rate
compare -c 10 -m 10
h2_hub=$hub_rate h2_peer=$peer_rate h2_bare=$bare_rate

# At least 100,000 requests each before the memory figure.
served=$(((requests * rounds + 2000) * 2 + 1))
if [ "$served" -lt 100000 ]; then
  for port in "$hub_port" "$peer_port"; do
    "${client[@]}" h2load -c 10 -m 10 -n $((100000 - served)) "http://127.0.0.1:$port/logs" >/dev/null 2>&1
  done
  served=100000
fi
hub_after=$(private_bytes "$hub_pid") peer_after=$(private_bytes "$peer_pid")
hub_after_anon=$(anonymous_bytes "$hub_pid") peer_after_anon=$(anonymous_bytes "$peer_pid")

# Wake-ups: the context switches of each server's process over the window, summed over its
# threads. Both are watched over the same window: each count is of its own process alone.
switches() {  # NAME: watches hub and peer; sets NAME_hub, NAME_peer and NAME_threads
  sleep "$settle"
  "${client[@]}" /usr/bin/python3 "$repo/bench/context_switches.py" "$hub_pid" "$idle_seconds" >"$work/hub.cs" &
  local hub_watch=$!
  "${client[@]}" /usr/bin/python3 "$repo/bench/context_switches.py" "$peer_pid" "$idle_seconds" >"$work/peer.cs" &
  wait "$hub_watch" $!
  local hub_total hub_started hub_ended peer_total peer_started peer_ended
  read -r hub_total hub_started hub_ended <"$work/hub.cs"
  read -r peer_total peer_started peer_ended <"$work/peer.cs"
  printf -v "$1_hub" %s "$hub_total"
  printf -v "$1_peer" %s "$peer_total"
  printf -v "$1_threads" '%s started, %s ended; Go peer %s started, %s ended' \
    "$hub_started" "$hub_ended" "$peer_started" "$peer_ended"
}
hold_idle_connections() {  # PORT: two HTTP/1.1 and two h2c connections, idle after one request
  mkfifo "$work/idle-$1-in"
  "${client[@]}" /usr/bin/python3 "$repo/bench/idle_connections.py" "$1" \
    <"$work/idle-$1-in" >"$work/idle-$1.out" 2>&1 &
  idle_pids+=($!)
  local fd
  exec {fd}>"$work/idle-$1-in"
  idle_fds+=("$fd")
  for _ in $(seq 300); do
    grep -qs ready "$work/idle-$1.out" && return 0
    sleep 0.1
  done
  echo "bench: the idle connections to port $1 did not open: $(cat "$work/idle-$1.out")" >&2
  return 1
}
release_idle_connections() {  # and says if a server closed one inside the window
  local fd port
  for fd in "${idle_fds[@]}"; do exec {fd}>&-; done
  idle_fds=()
  wait "${idle_pids[@]}" || true
  idle_pids=()
  for port in "$hub_port" "$peer_port"; do
    grep -q 'kept 4 of 4' "$work/idle-$port.out" ||
      echo "bench: port $port closed idle connections inside the window ($(tail -n 1 "$work/idle-$port.out"))"
  done
}
switches quiet
hold_idle_connections "$hub_port"
hold_idle_connections "$peer_port"
switches idle
release_idle_connections

# The hub with a Core running that writes nothing, and no connection.
printf 'run\n' >"$app/NimbrelCore.script"
session=$(printf '%032x' "$RANDOM$RANDOM")
address='\\\\.\\pipe\\NimbrelCore_'$(printf '%032x' "$RANDOM")
started=$(curl -s --max-time 60 -H 'Content-Type: application/json' \
  --data "{\"address\":\"$address\",\"sessionId\":\"$session\"}" "http://127.0.0.1:$hub_port/start")
case $started in
  *'"pid":'*) ;;
  *) echo "bench: the Core did not start: $started" >&2; exit 1 ;;
esac
sleep "$settle"
read -r core_switches core_started core_ended < <("${client[@]}" /usr/bin/python3 \
  "$repo/bench/context_switches.py" "$hub_pid" "$idle_seconds")
curl -s --max-time 60 -o /dev/null -H 'Content-Type: application/json' \
  --data "{\"sessionId\":\"$session\"}" "http://127.0.0.1:$hub_port/stop"
rm "$app/NimbrelCore.script"

# A 64 MiB Core: the stand-in with 64 MiB of data appended (it stays a runnable image).
core="$app/NimbrelCore.exe"
head -c $((64 * 1024 * 1024)) /dev/urandom >>"$core"
best_hash=""
best_ping=""
for _ in 1 2 3; do
  read -r digest seconds < <(wine "$build/bench/cng-hash.exe" "$core" </dev/null | tr -d '\r')
  ping=$(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$hub_port/ping?coreSha256=$digest")
  best_hash=$(awk -v a="$seconds" -v b="$best_hash" 'BEGIN { print (b == "" || a < b) ? a : b }')
  best_ping=$(awk -v a="$ping" -v b="$best_ping" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$hub_port/ping?coreSha256=$digest")

# The hub's private bytes while hostile clients hold it: idle connections far past its bound, and
# chunk-size lines that never end.
under_load() {  # hostile_load.py arguments...; prints the hub's private bytes under that load
  local load_out=$work/load.out
  mkfifo "$work/load-in"
  "${client[@]}" /usr/bin/python3 "$repo/bench/hostile_load.py" "$@" <"$work/load-in" >"$load_out" 2>&1 &
  local load_pid=$!
  exec {load_stdin}>"$work/load-in"
  for _ in $(seq 600); do grep -q ready "$load_out" 2>/dev/null && break; sleep 0.1; done
  sleep 3  # what the load takes, it has taken by now
  hub_bytes
  exec {load_stdin}>&-
  wait "$load_pid" || true
  rm -f "$work/load-in"
}
memory_idle=$(ulimit -n 20000; under_load idle 10000)
memory_chunks=$(under_load chunks 16)

stop_hub
stop_peer

row() { printf '%-62s %10s %10s %10s %10s %10s\n' "$@"; }
echo
row "GET /logs, median of $rounds rounds of $requests requests (req/s)" "hub" "Go peer" "bare" "hub/bare" "hub/peer"
row "  HTTP/1.1 keep-alive, 10 connections" "$h1_hub" "$h1_peer" "$h1_bare" \
  "$(ratio "$h1_hub" "$h1_bare")" "$(ratio "$h1_hub" "$h1_peer")"
row "  h2c, 10 connections x 10 streams" "$h2_hub" "$h2_peer" "$h2_bare" \
  "$(ratio "$h2_hub" "$h2_bare")" "$(ratio "$h2_hub" "$h2_peer")"
echo
row "" "hub" "Go peer" "" "" "hub/peer"
row "private MiB after start-up (first reply)" "$(mib "$hub_first")" "$(mib "$peer_first")" "" "" \
  "$(ratio "$hub_first" "$peer_first")"
row "private MiB after $served requests" "$(mib "$hub_after")" "$(mib "$peer_after")" "" "" \
  "$(ratio "$hub_after" "$peer_after")"
row "  anonymous MiB after start-up" "$(mib "$hub_first_anon")" "$(mib "$peer_first_anon")" "" "" \
  "$(ratio "$hub_first_anon" "$peer_first_anon")"
row "  anonymous MiB after $served requests" "$(mib "$hub_after_anon")" "$(mib "$peer_after_anon")" "" "" \
  "$(ratio "$hub_after_anon" "$peer_after_anon")"
row "  hub after the load / after start-up: private, anonymous" "$(ratio "$hub_after" "$hub_first")" \
  "$(ratio "$hub_after_anon" "$hub_first_anon")" "" "" ""
row "threads after start-up (the program's and Wine's)" "$hub_threads" "$peer_threads" "" "" \
  "$(ratio "$hub_threads" "$peer_threads")"
row "wake-ups in $idle_seconds s, no connection (context switches)" "$quiet_hub" "$quiet_peer" "" "" \
  "$(ratio "$quiet_hub" "$quiet_peer")"
row "wake-ups in $idle_seconds s, 4 idle keep-alive (2 HTTP/1.1, 2 h2c)" "$idle_hub" "$idle_peer" "" "" \
  "$(ratio "$idle_hub" "$idle_peer")"
row "cold start to first reply (ms, median of $cold_starts)" "$hub_cold_ms" "$peer_cold_ms" "" "" \
  "$(ratio "$hub_cold_ms" "$peer_cold_ms")"
echo "  threads within the idle windows: no connection: hub $quiet_threads"
echo "                                   4 idle connections: hub $idle_threads"
echo "  cold starts (ms): hub ${hub_cold[*]}; Go peer ${peer_cold[*]}"
echo
printf '%-62s %10s   (threads started %s, ended %s)\n' \
  "hub wake-ups in $idle_seconds s, a Core running that writes nothing" "$core_switches" \
  "$core_started" "$core_ended"
echo
printf '%-62s %10s %10s %10s\n' "" "ping" "CNG alone" "ratio"
printf '%-62s %10s %10s %10s\n' "64 MiB Core, best of 3 (s; ping status $status)" "$best_ping" "$best_hash" \
  "$(ratio "$best_ping" "$best_hash")"
echo
printf '%-62s %10s %10s\n' "hub private bytes under hostile load (bound 64 MiB)" "bytes" "MiB"
printf '%-62s %10s %10s\n' "  10,000 idle connections" "$memory_idle" "$((memory_idle >> 20))"
printf '%-62s %10s %10s\n' "  endless chunk extensions on 16 connections" "$memory_chunks" "$((memory_chunks >> 20))"
[ "$hub_status" = 0 ] || echo "bench: the hub stopped with exit status $hub_status"
[ "$peer_status" = 0 ] || echo "bench: the peer stopped with exit status $peer_status"
