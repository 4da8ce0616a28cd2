#!/usr/bin/env bash
# The whole test run: builds both presets and the setup program (the programs that ship and the
# mingw unit tests with the Debian root's toolchain, scripts/build.sh), then runs the native unit
# tests (sanitizers), each fuzz target for a few seconds, the mingw unit tests under Wine and the
# end-to-end tests: the bulk under the machine's Wine 8, which reports no connection owners, and
# side by side with it the tests marked `owners` under Wine 10 in its Debian root
# (scripts/wine10_root.sh), which reports them. Every stage runs even when an earlier one failed;
# the exit status is non-zero if any failed. Wine 8 works in prefixes under $RUN_DIR, copied from
# one template prefix that is prepared once per run; Wine 10 sees only /tmp, so its prefixes live
# in a folder there.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
unset VELMORA_WINE10_ROOT  # set only for the Wine 10 stage: everything else runs under Wine 8
. scripts/wine_prefix.sh

export MINGW_BUILD=${MINGW_BUILD:-build/mingw}
export DIST=${DIST:-dist}
NATIVE_BUILD=${NATIVE_BUILD:-build/native}
FUZZ_SMOKE_SECONDS=${FUZZ_SMOKE_SECONDS:-5}
RUN_DIR=${RUN_DIR:-build/test-run}
JOBS=${JOBS:-2}
E2E_WORKERS=${E2E_WORKERS:-4}
# The Wine 10 stage runs beside the Wine 8 one, which then gives up a worker.
E2E_WINE10_WORKERS=${E2E_WINE10_WORKERS:-2}
E2E_WINE8_WORKERS=$(( E2E_WORKERS > 1 ? E2E_WORKERS - 1 : 1 ))
# One folder per work tree, so that a run finds what an interrupted earlier one left.
WINE10_DIR=/tmp/velmora-wine10-$(printf '%s' "$repo" | sha256sum | cut -c1-12)
PYTHON=/usr/bin/python3  # Debian's, which has h2, pytest and xdist

started=$(date +%s)
closing=()
failed=()

stage_done() {  # name status closing-line
  [ "$2" -eq 0 ] || failed+=("$1")
  closing+=("$1: ${3:-(no closing line)}")
}

stage_started=$started
took() {  # the time since the previous mark, for the summary
  local now
  now=$(date +%s)
  closing+=("$1: $((now - stage_started)) s")
  stage_started=$now
}

# The native build first: on a fresh machine the Debian root, whose toolchain builds the Windows
# programs, is still being made meanwhile (the mingw build waits for it).
cmake --preset native -B "$NATIVE_BUILD" >/dev/null &&
  cmake --build "$NATIVE_BUILD" -j"$JOBS" || { echo "test: native build failed" >&2; exit 1; }
took "native build"
scripts/build.sh || { echo "test: mingw build failed" >&2; exit 1; }
took "mingw build (with the wait for the Debian root)"
scripts/package.sh || { echo "test: the setup program could not be built" >&2; exit 1; }
took "setup program"

# Servers of an interrupted earlier run would outlive their prefixes.
if [ -d "$RUN_DIR" ]; then
  find "$RUN_DIR" -maxdepth 4 -name system.reg -printf '%h\n' | while read -r prefix; do
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
fi
if [ -d "$WINE10_DIR" ]; then
  find "$WINE10_DIR" -maxdepth 4 -name system.reg -printf '%h\n' | while read -r prefix; do
    WINEPREFIX=$prefix VELMORA_WINE10_ROOT=$(scripts/wine10_root.sh --path) \
      scripts/in_wine10_root.sh wineserver -k 2>/dev/null || true
  done
  rm -rf "$WINE10_DIR"
fi
rm -rf "$RUN_DIR"
mkdir -p "$RUN_DIR"
RUN_DIR=$(cd "$RUN_DIR" && pwd)
echo "test: preparing the template Wine prefix"
make_template_prefix "$RUN_DIR/wine-template"

echo "test: native unit tests"
timeout 900 ctest --test-dir "$NATIVE_BUILD" --output-on-failure 2>&1 | tee "$RUN_DIR/native-ctest.log"
status=${PIPESTATUS[0]}
stage_done "native unit tests" "$status" "$(grep -E 'tests passed|tests failed|No tests were found' "$RUN_DIR/native-ctest.log" | tail -1)"

echo "test: fuzz targets, $FUZZ_SMOKE_SECONDS s each, seeds and regression cases first"
FUZZ_SECONDS=$FUZZ_SMOKE_SECONDS FUZZ_RUN="$RUN_DIR/fuzz" \
  timeout 600 scripts/fuzz.sh 2>&1 | tee "$RUN_DIR/fuzz.log"
status=${PIPESTATUS[0]}
stage_done "fuzz smoke" "$status" "$(grep -E '^fuzz: [0-9]+ targets' "$RUN_DIR/fuzz.log" | tail -1)"

echo "test: mingw unit tests under Wine"
# The engine's and the host's tests create windows: they get an X display of their own, started
# inside the private network namespace so its abstract socket is reachable there.
timeout 900 scripts/in_private_net.sh xvfb-run -a -s "-screen 0 1280x1600x24 -nolisten tcp" \
  scripts/ctest_under_wine.sh "$RUN_DIR/wine-template" "$RUN_DIR/ctest-prefix" "$MINGW_BUILD" 2>&1 |
  tee "$RUN_DIR/mingw-ctest.log"
status=${PIPESTATUS[0]}
stage_done "mingw unit tests" "$status" "$(grep -E 'tests passed|tests failed|No tests were found' "$RUN_DIR/mingw-ctest.log" | tail -1)"

# Waits for the root that set-up began making (or makes it), prepares a Wine 10 template prefix
# in it and runs the owners tests there. -rP: the lock-out rows print their figures.
wine10_stage() {
  local root
  scripts/wine10_root.sh || { echo "test: the Wine 10 root could not be made"; return 1; }
  root=$(scripts/wine10_root.sh --path)
  mkdir -p "$WINE10_DIR"
  (export VELMORA_WINE10_ROOT=$root && . scripts/wine_prefix.sh &&
     make_template_prefix "$WINE10_DIR/wine-template") ||
    { echo "test: the Wine 10 template prefix could not be made"; return 1; }
  VELMORA_WINE10_ROOT=$root VELMORA_WINE_TEMPLATE="$WINE10_DIR/wine-template" \
    VELMORA_E2E_DIR="$WINE10_DIR/e2e" VELMORA_DIST="$repo/$DIST" \
    VELMORA_MINGW_BUILD="$repo/$MINGW_BUILD" \
    timeout 600 "$PYTHON" -m pytest -p no:cacheprovider -n "$E2E_WINE10_WORKERS" -vv -rP \
      -m owners tests/e2e </dev/null
}

echo "test: end-to-end tests under Wine 8 ($E2E_WINE8_WORKERS workers), and beside them under" \
  "Wine 10 ($E2E_WINE10_WORKERS workers, output in $RUN_DIR/e2e-wine10.log until they end)"
(
  began=$(date +%s)
  wine10_stage
  status=$?
  echo "test: the Wine 10 stage took $(( $(date +%s) - began )) s with the root and prefix"
  exit "$status"
) >"$RUN_DIR/e2e-wine10.log" 2>&1 &
wine10_job=$!
# -vv: a failed comparison shows both sides whole (a program's error report, say), not cut short.
VELMORA_WINE_TEMPLATE="$RUN_DIR/wine-template" VELMORA_E2E_DIR="$RUN_DIR/e2e" \
  VELMORA_DIST="$repo/$DIST" VELMORA_MINGW_BUILD="$repo/$MINGW_BUILD" \
  timeout 1200 "$PYTHON" -m pytest -p no:cacheprovider -n "$E2E_WINE8_WORKERS" -vv \
    -m "not owners" tests/e2e </dev/null 2>&1 |
  tee "$RUN_DIR/e2e.log"
status=${PIPESTATUS[0]}
stage_done "end-to-end tests (Wine 8)" "$status" "$(grep -E '^=+ .* in [0-9.]+s' "$RUN_DIR/e2e.log" | tail -1)"
wait "$wine10_job"
status=$?
echo "test: end-to-end tests under Wine 10"
cat "$RUN_DIR/e2e-wine10.log"
closing_line=$(grep -E '^=+ .* in [0-9.]+s' "$RUN_DIR/e2e-wine10.log" | tail -1)
stage_took=$(grep -oE 'took [0-9]+ s' "$RUN_DIR/e2e-wine10.log" | tail -1)
stage_done "end-to-end tests (Wine 10, owners)" "$status" \
  "${closing_line:-(no closing line)} ($stage_took with the root and prefix)"
rm -rf "$WINE10_DIR"
took "Wine prefix and all tests"

echo
echo "test: summary after $(( $(date +%s) - started )) s"
for line in "${closing[@]}"; do echo "  $line"; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: FAILED: ${failed[*]} (logs in $RUN_DIR)"
  exit 1
fi
echo "test: all passed"
