#!/usr/bin/env bash
# Benchmarks of the hub under Wine, printed as figures (never pass/fail):
#  - requests per second of GET /logs over HTTP/1.1 keep-alive (10 connections) and over h2c
#    (10 connections x 10 streams), beside a bare fixed-reply server on the same libraries;
#  - the ping's time on a 64 MiB Core beside the time CNG alone takes to hash that file;
#  - the hub's private bytes after the first request and after 100,000 requests.
# Runs in a network namespace and Wine prefix of its own, so it disturbs nothing else.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${BUILD_DIR:-$repo/build/mingw}")
requests=${BENCH_REQUESTS:-15000}

if [ -z "${BENCH_INSIDE_NAMESPACE:-}" ]; then
  export BENCH_INSIDE_NAMESPACE=1
  exec unshare --net "$0" "$@"
fi
ip link set lo up

for f in "$build/helper/hub-console.exe" "$build/helper/NimbrelCore.exe" \
         "$build/bench/bare-server.exe" \
         "$build/bench/cng-hash.exe"; do
  [ -f "$f" ] || { echo "bench: $f is missing; run make build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/velmora-bench.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  exec 7>&- 2>/dev/null || true
  [ -n "${bare_pid:-}" ] && kill "$bare_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1

app="$work/app"
mkdir -p "$app"
cp "$build/helper/hub-console.exe" "$build/helper/NimbrelCore.exe" "$app/"

# The hub, with a pipe on its standard input: closing it stops the hub gracefully.
mkfifo "$work/hub-in"
wine "$app/hub-console.exe" <"$work/hub-in" >"$work/hub.out" 2>&1 &
exec 7>"$work/hub-in"
wine "$build/bench/bare-server.exe" 47891 >"$work/bare.out" 2>&1 &
bare_pid=$!
for _ in $(seq 100); do
  grep -q ready "$work/hub.out" 2>/dev/null && grep -q ready "$work/bare.out" 2>/dev/null && break
  sleep 0.1
done

rate() {  # h2load arguments...; prints requests per second
  h2load "$@" 2>/dev/null | awk '/^finished in/ { gsub(",", "", $4); print $4 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Wine reports no commit charge for other processes; the private memory of the hub's process as
# the kernel counts it (private clean + dirty pages) is the same figure.
hub_bytes() {
  local pid
  pid=$(pgrep -f 'hub-console.exe' | head -n1)
  awk '/^Private_(Clean|Dirty)/ { kb += $2 } END { print kb * 1024 }' "/proc/$pid/smaps_rollup"
}

curl -s http://127.0.0.1:47890/logs >/dev/null
memory_first=$(hub_bytes)

# Best of three, hub and bare server taking turns, so a busy moment of the machine hits both.
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b) ? a : b }'; }
compare() {  # h2load arguments...; sets best_hub and best_bare
  best_hub=0
  best_bare=0
  for _ in 1 2 3; do
    best_hub=$(max "$(rate "$@" http://127.0.0.1:47890/logs)" "$best_hub")
    best_bare=$(max "$(rate "$@" http://127.0.0.1:47891/logs)" "$best_bare")
  done
}
compare --h1 -c 10 -n "$requests"
h1_hub=$best_hub h1_bare=$best_bare
compare -c 10 -m 10 -n "$requests"
h2_hub=$best_hub h2_bare=$best_bare

# Up to 100,000 requests in all for the memory figure.
done_so_far=$((requests * 6 + 1))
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

printf '%-44s %12s %12s %8s\n' "" "hub" "bare" "ratio"
printf '%-44s %12s %12s %8s\n' "GET /logs, HTTP/1.1 keep-alive, 10 conns (req/s)" "$h1_hub" "$h1_bare" "$(ratio "$h1_hub" "$h1_bare")"
printf '%-44s %12s %12s %8s\n' "GET /logs, h2c, 10 conns x 10 streams (req/s)" "$h2_hub" "$h2_bare" "$(ratio "$h2_hub" "$h2_bare")"
echo
printf '%-44s %12s %12s %8s\n' "" "ping" "CNG alone" "ratio"
printf '%-44s %12s %12s %8s\n' "64 MiB Core, best of 3 (s; ping status $status)" "$best_ping" "$best_hash" "$(ratio "$best_ping" "$best_hash")"
echo
printf '%-44s %12s %12s %8s\n' "" "first" "100,000" "ratio"
printf '%-44s %12s %12s %8s\n' "hub private bytes after N requests" "$memory_first" "$memory_after" "$(ratio "$memory_after" "$memory_first")"
