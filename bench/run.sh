#!/usr/bin/env bash
# Benchmarks of the hub under Wine, printed as figures (never pass/fail):
#  - requests per second of GET /logs over HTTP/1.1 keep-alive (10 connections) and over h2c
#    (10 connections x 10 streams), beside a bare fixed-reply server on the same libraries;
#  - the ping's time on a 64 MiB Core beside the time CNG alone takes to hash that file;
#  - the hub's private bytes after the first request and after 100,000 requests;
#  - its private bytes while 10,000 idle connections are open, and while 16 connections send
#    chunk-size lines that never end (bench/hostile_load.py).
# Runs in a network namespace and Wine prefix of its own, so it disturbs nothing else.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VELMORA_PRIVATE_NET:-}" ]; then
  exec "$repo/scripts/in_private_net.sh" "$0" "$@"
fi
build=$(realpath "${BUILD_DIR:-$repo/build/mingw}")
requests=${BENCH_REQUESTS:-30000}
rounds=${BENCH_ROUNDS:-7}

for f in "$build/helper/hub-console.exe" "$build/helper/NimbrelCore.exe" \
         "$build/bench/bare-server.exe" "$build/bench/cng-hash.exe"; do
  [ -f "$f" ] || { echo "bench: $f is missing; run make build first" >&2; exit 1; }
done

# With two processors or more, the load generator keeps to the first and everything under Wine to
# the second. Left to the scheduler, the two servers' rates swing by a third from round to round
# depending on where the client happens to land.
client=()
if [ "$(nproc)" -ge 2 ]; then
  taskset -p -c 1 $$ >/dev/null
  client=(taskset -c 0)
fi

work=$(mktemp -d /tmp/velmora-bench.XXXXXX)
cleanup() {
  [ -n "${bare_pid:-}" ] && kill "$bare_pid" 2>/dev/null || true
  stop_wine_server
  rm -rf "$work"
}
trap cleanup EXIT
. "$repo/bench/hub_under_wine.sh"

start_bench_wine
start_hub
# Not holding the hub's standard input open: closing it must stop the hub.
"${FIXED_ADDRESS_LAYOUT[@]}" wine "$build/bench/bare-server.exe" 47891 >"$work/bare.out" 2>&1 {hub_stdin}>&- &
bare_pid=$!
for _ in $(seq 100); do
  grep -q ready "$work/bare.out" 2>/dev/null && break
  sleep 0.1
done

rate() {  # h2load arguments...; prints requests per second
  "${client[@]}" h2load "$@" 2>/dev/null | awk '/^finished in/ { gsub(",", "", $4); print $4 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Wine reports no commit charge for other processes; the private memory of the hub's process as
# the kernel counts it (private clean + dirty pages) is the same figure.
hub_bytes() {
  awk '/^Private_(Clean|Dirty)/ { kb += $2 } END { print kb * 1024 }' "/proc/$hub_pid/smaps_rollup"
}

curl -s http://127.0.0.1:47890/logs >/dev/null
memory_first=$(hub_bytes)

# The median of several rounds, hub and bare server taking turns, so that a busy moment of the
# machine hits both and one lucky round decides nothing.
compare() {  # h2load arguments...; sets hub_rate and bare_rate
  local hub=() bare=()
  rate "$@" -n 2000 http://127.0.0.1:47890/logs >/dev/null  # warm-up
  rate "$@" -n 2000 http://127.0.0.1:47891/logs >/dev/null
  for _ in $(seq "$rounds"); do
    hub+=("$(rate "$@" -n "$requests" http://127.0.0.1:47890/logs)")
    bare+=("$(rate "$@" -n "$requests" http://127.0.0.1:47891/logs)")
  done
  hub_rate=$(median "${hub[@]}")
  bare_rate=$(median "${bare[@]}")
}
compare --h1 -c 10
h1_hub=$hub_rate h1_bare=$bare_rate
compare -c 10 -m 10
h2_hub=$hub_rate h2_bare=$bare_rate

# Up to 100,000 requests in all for the memory figure.
done_so_far=$(((requests * rounds + 2000) * 2 + 1))
[ "$done_so_far" -lt 100000 ] && h2load -c 10 -m 10 -n $((100000 - done_so_far)) \
  http://127.0.0.1:47890/logs >/dev/null 2>&1
memory_after=$(hub_bytes)

# A 64 MiB Core: the stand-in with 64 MiB of data appended (it stays a runnable image).
core="$app/NimbrelCore.exe"
head -c $((64 * 1024 * 1024)) /dev/urandom >>"$core"
best_hash=""
best_ping=""
for _ in 1 2 3; do
  read -r digest seconds < <(wine "$build/bench/cng-hash.exe" "$core" </dev/null | tr -d '\r')
  ping=$(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:47890/ping?coreSha256=$digest")
  best_hash=$(awk -v a="$seconds" -v b="$best_hash" 'BEGIN { print (b == "" || a < b) ? a : b }')
  best_ping=$(awk -v a="$ping" -v b="$best_ping" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:47890/ping?coreSha256=$digest")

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

heading="median of $rounds rounds of $requests requests"
printf '%-52s %12s %12s %8s\n' "GET /logs, $heading (req/s)" "hub" "bare" "ratio"
printf '%-52s %12s %12s %8s\n' "  HTTP/1.1 keep-alive, 10 connections" "$h1_hub" "$h1_bare" "$(ratio "$h1_hub" "$h1_bare")"
printf '%-52s %12s %12s %8s\n' "  h2c, 10 connections x 10 streams" "$h2_hub" "$h2_bare" "$(ratio "$h2_hub" "$h2_bare")"
echo
printf '%-52s %12s %12s %8s\n' "" "ping" "CNG alone" "ratio"
printf '%-52s %12s %12s %8s\n' "64 MiB Core, best of 3 (s; ping status $status)" "$best_ping" "$best_hash" "$(ratio "$best_ping" "$best_hash")"
echo
printf '%-52s %12s %12s %8s\n' "" "first" "100,000" "ratio"
printf '%-52s %12s %12s %8s\n' "hub private bytes after N requests" "$memory_first" "$memory_after" "$(ratio "$memory_after" "$memory_first")"
echo
printf '%-52s %12s %12s\n' "hub private bytes under hostile load (bound 64 MiB)" "bytes" "MiB"
printf '%-52s %12s %12s\n' "  10,000 idle connections" "$memory_idle" "$((memory_idle >> 20))"
printf '%-52s %12s %12s\n' "  endless chunk extensions on 16 connections" "$memory_chunks" "$((memory_chunks >> 20))"
stop_hub
