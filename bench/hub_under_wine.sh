# The hub under Wine for the benchmarks that watch it from outside (soak.sh, wakeups.sh), sourced
# by them. The caller runs in a network namespace of its own (scripts/in_private_net.sh) and sets
# `repo`, `build` (the mingw build directory) and `work` (a scratch directory it removes).
. "$repo/scripts/wine_prefix.sh"

# start_bench_wine: a fresh prefix in $work with its persistent, primed server.
start_bench_wine() {
  export WINEPREFIX=$work/prefix
  make_template_prefix "$WINEPREFIX"
  start_wine_server
}

# start_hub: hub-console.exe and the stand-in Core in a folder of their own ($app), the hub
# started there with a pipe on its standard input (closed by stop_hub: a graceful stop).
# Sets app, hub_pid (its Linux process, for /proc) and hub_wine_pid (the job to wait for).
start_hub() {
  app=$work/app
  mkdir -p "$app"
  cp "$build/helper/hub-console.exe" "$build/helper/NimbrelCore.exe" "$app/"
  mkfifo "$work/hub-in"
  "${FIXED_ADDRESS_LAYOUT[@]}" wine "$app/hub-console.exe" <"$work/hub-in" >"$work/hub.out" 2>&1 &
  hub_wine_pid=$!
  exec {hub_stdin}>"$work/hub-in"
  for _ in $(seq 300); do
    grep -q ready "$work/hub.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q ready "$work/hub.out" || { echo "bench: the hub did not start:" >&2; cat "$work/hub.out" >&2; return 1; }
  # setarch and Wine's loader exec into the program: the job's process is the hub's own.
  hub_pid=$hub_wine_pid
  grep -qa 'hub-console.exe' "/proc/$hub_pid/cmdline" ||
    { echo "bench: process $hub_pid is not the hub" >&2; return 1; }
}

# stop_hub: closes the hub's standard input and waits for it; sets hub_status, its exit status.
stop_hub() {
  exec {hub_stdin}>&-
  hub_status=0
  wait "$hub_wine_pid" || hub_status=$?
}

