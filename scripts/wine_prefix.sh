# Wine prefix helpers, sourced by the other scripts. Every run works in a prefix of its own.
export WINEDEBUG=-all
# winemenubuilder off: a shortcut made in a prefix (the setup program's Start-menu entry) would
# otherwise become a menu entry of the Linux desktop, outside the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# Wine keeps 0x7ff00000-0x7fff0000 for the page of shared user data that every Windows process
# maps at 0x7ffe0000, but Linux starts a process's brk heap anywhere in the 1 GiB above Wine's
# loader. About one start in two thousand puts the heap over that page, and the process dies
# before it runs (a service started so makes StartService fail with 1359). Without address
# randomisation the heap always follows the loader. Every Wine process started from these
# scripts, and so every process those start, runs so.
FIXED_ADDRESS_LAYOUT=(setarch "$(uname -m)" --addr-no-randomize)
# With VELMORA_WINE10_ROOT set (scripts/wine10_root.sh --path), Wine is that root's Wine 10, which
# sees only the machine's temporary folder: prefixes then live under /tmp.
IN_WINE_ROOT=()
if [ -n "${VELMORA_WINE10_ROOT:-}" ]; then
  IN_WINE_ROOT=("$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/in_wine10_root.sh")
fi
wine() { "${FIXED_ADDRESS_LAYOUT[@]}" "${IN_WINE_ROOT[@]}" wine "$@"; }
wineserver() { "${FIXED_ADDRESS_LAYOUT[@]}" "${IN_WINE_ROOT[@]}" wineserver "$@"; }
wineboot() { "${FIXED_ADDRESS_LAYOUT[@]}" "${IN_WINE_ROOT[@]}" wineboot "$@"; }

# make_template_prefix DIR: a fresh prefix with crash dialogs off, its server stopped, ready to copy.
make_template_prefix() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  WINEPREFIX=$dir wineboot -i </dev/null >/dev/null 2>&1
  # A crash must end the program, never wait on a dialog that nobody will close.
  WINEPREFIX=$dir wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1
  # Wine draws the frames of its windows itself (so screenshots show the caption), and destroying a
  # window does not wait on a window manager that is not there.
  WINEPREFIX=$dir wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    </dev/null >/dev/null 2>&1
  WINEPREFIX=$dir wineserver -k 2>/dev/null || true
  WINEPREFIX=$dir wineserver -w 2>/dev/null || true
}

# copy_prefix FROM TO: a private copy; the copied server link would point at the template's server.
copy_prefix() {
  rm -rf "$2"
  cp -a "$1" "$2"
  rm -f "$2/wineserver"
}

# start_wine_server: a persistent server for $WINEPREFIX, primed so that piped output of later
# programs ends when they end.
start_wine_server() {
  wineserver -p
  wine wineboot </dev/null >/dev/null 2>&1
}

stop_wine_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
