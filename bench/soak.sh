#!/usr/bin/env bash
# The soak benchmark (`make soak`), figures only, never pass/fail: the hub under Wine takes
# SOAK_REQUESTS requests (default 200,000) over 64 connections, half HTTP/1.1 and half h2c: GET
# /logs, GET /ping with the Core's digest and POST /stop then /start cycles, while the stand-in
# Core writes a line to its standard error every SOAK_CORE_LINE_MS milliseconds (default 10), and
# now and then a connection vanishes in the middle of a request (bench/soak_client.py). Prints the
# requests per second, every reply other than the expected one, and the hub's private bytes and
# Windows handles after SOAK_CHECKPOINT requests (default 10,000) and at the end, with the ratios.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${VELMORA_PRIVATE_NET:-}" ]; then
  exec "$repo/scripts/in_private_net.sh" "$0" "$@"
fi
build=$(realpath "${BUILD_DIR:-$repo/build/mingw}")
requests=${SOAK_REQUESTS:-200000}
checkpoint=${SOAK_CHECKPOINT:-10000}
line_ms=${SOAK_CORE_LINE_MS:-10}

for f in "$build/helper/hub-console.exe" "$build/helper/NimbrelCore.exe" \
         "$build/bench/handle-count.exe"; do
  [ -f "$f" ] || { echo "soak: $f is missing; run make build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/velmora-soak.XXXXXX)
cleanup() {
  stop_wine_server
  rm -rf "$work"
}
trap cleanup EXIT
. "$repo/bench/hub_under_wine.sh"

start_bench_wine
handle_count() { wine "$build/bench/handle-count.exe" "$@" </dev/null | tr -d '\r'; }

# The handle count must see another process's own handles: a process that holds 1,000 events
# more than another must count 1,000 more.
holders=()
for n in 0 1000; do
  mkfifo "$work/hold-$n"
  wine "$build/bench/handle-count.exe" hold "$n" <"$work/hold-$n" >"$work/hold-$n.out" &
  exec {fd}>"$work/hold-$n"
  holders+=("$fd")
done
for _ in $(seq 100); do
  grep -qs holding "$work/hold-0.out" && grep -qs holding "$work/hold-1000.out" && break
  sleep 0.1
done
counted=()
for n in 0 1000; do
  counted+=("$(handle_count "$(awk '{ print $2 }' "$work/hold-$n.out" | tr -d '\r')" | awk '{ print $2 }')")
done
for fd in "${holders[@]}"; do exec {fd}>&-; done
wait
echo "soak: handle count check: a process holding 1,000 more events counts" \
  "$((counted[1] - counted[0])) more handles (${counted[0]} and ${counted[1]})"

start_hub
printf 'stderr-every %s core line\n' "$line_ms" >"$app/NimbrelCore.script"
/usr/bin/python3 "$repo/bench/soak_client.py" \
  --requests "$requests" --checkpoint "$checkpoint" \
  --core-sha256 "$(sha256sum "$app/NimbrelCore.exe" | cut -d' ' -f1)" --core-line "core line" \
  --hub-pid "$hub_pid" \
  --handles-command "${FIXED_ADDRESS_LAYOUT[*]} wine '$build/bench/handle-count.exe' hub-console.exe </dev/null | tr -d '\r'"
stop_hub
echo "soak: the hub stopped with exit status $hub_status"
