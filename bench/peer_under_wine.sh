# The Go peer server (bench/peer/) under Wine, beside the hub, sourced by run.sh after
# hub_under_wine.sh. The caller sets `build` (the mingw build directory, where `make bench` puts
# go-peer.exe) and `work`, and has laid out $app.

# windows_path FILE: the path under which Windows programs in the prefix see a Linux file.
windows_path() {
  local path
  path=$(realpath "$1")
  printf 'Z:%s' "${path//\//\\}"
}

# start_peer PORT BODY_FILE: go-peer.exe from $app, serving BODY_FILE as its GET /logs body, with a
# pipe on its standard input (closed by stop_peer). Sets peer_pid (its Linux process, as for the hub).
start_peer() {
  cp "$build/bench/go-peer.exe" "$app/"
  mkfifo "$work/peer-in"
  "${FIXED_ADDRESS_LAYOUT[@]}" wine "$app/go-peer.exe" "$1" "$(windows_path "$2")" \
    <"$work/peer-in" >"$work/peer.out" 2>&1 {hub_stdin}>&- &
  peer_pid=$!
  exec {peer_stdin}>"$work/peer-in"
  for _ in $(seq 300); do
    grep -q ready "$work/peer.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q ready "$work/peer.out" || { echo "bench: the peer did not start:" >&2; cat "$work/peer.out" >&2; return 1; }
}

# stop_peer: closes the peer's standard input and waits for it; sets peer_status.
stop_peer() {
  exec {peer_stdin}>&-
  peer_status=0
  wait "$peer_pid" || peer_status=$?
}
