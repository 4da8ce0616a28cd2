#!/usr/bin/env bash
# Builds the fuzz targets of the native preset and runs each target of fuzz/ for FUZZ_SECONDS
# (default 60), FUZZ_JOBS targets at a time (default 1), starting from its seeds (fuzz/corpus/NAME)
# and the inputs that once broke it (fuzz/regressions/NAME); those folders are only read. What a
# run adds to the corpus, its log and any input that breaks a target go to $FUZZ_RUN/NAME. Prints
# one line per target: its runs and whether it found anything; exits non-zero if any target did.
#   scripts/fuzz.sh              every target
#   scripts/fuzz.sh NAME...      only these (NAME as in fuzz/NAME_fuzz.cpp)
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo"
NATIVE_BUILD=${NATIVE_BUILD:-build/native}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
FUZZ_RUN=${FUZZ_RUN:-$NATIVE_BUILD/fuzz-runs}
JOBS=${JOBS:-2}
FUZZ_JOBS=${FUZZ_JOBS:-1}
# Stack traces with file and line in the logs; clang-19's sanitizers find no symbolizer here by
# themselves.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for symbolizer in /usr/lib/llvm-19/bin/llvm-symbolizer "$(command -v llvm-symbolizer)"; do
    if [ -x "$symbolizer" ]; then
      export ASAN_SYMBOLIZER_PATH=$symbolizer
      break
    fi
  done
fi

mkdir -p "$NATIVE_BUILD"
cmake --preset native -B "$NATIVE_BUILD" >/dev/null &&
  cmake --build "$NATIVE_BUILD" --target fuzzers -j"$JOBS" >"$NATIVE_BUILD/fuzz-build.log" 2>&1 ||
  { tail -40 "$NATIVE_BUILD/fuzz-build.log"; echo "fuzz: build failed (log in $NATIVE_BUILD/fuzz-build.log)" >&2; exit 1; }

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    names+=("$name")
  done
fi

# fuzz_one NAME: runs one target and prints its line; fails if it found something.
fuzz_one() {
  local name=$1
  local program=$NATIVE_BUILD/fuzz/${name}_fuzz
  if [ ! -x "$program" ]; then
    echo "fuzz: $name: no such target in $NATIVE_BUILD (velmora_fuzz_target in fuzz/CMakeLists.txt?)"
    return 1
  fi
  local run=$FUZZ_RUN/$name
  mkdir -p "$run/corpus"
  local inputs=("$run/corpus" "fuzz/corpus/$name")  # new inputs go to the first folder
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  "$program" -max_total_time="$FUZZ_SECONDS" -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$run/" "${inputs[@]}" >"$run/log" 2>&1
  local status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $name: ${runs:-?} runs in $FUZZ_SECONDS s, found nothing"
    return 0
  fi
  local artifact
  artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$run/log" | tail -1)
  echo "fuzz: $name: FOUND a failing input after ${runs:-?} runs: ${artifact:-see the log}"
  grep -m1 -E 'ERROR: |property does not hold|terminate called' "$run/log" | sed 's/^/    /'
  echo "    log: $run/log"
  return 1
}

# FUZZ_JOBS targets at a time (default 1); each line is printed when its target ends.
found=()
pids=()
for name in "${names[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$FUZZ_JOBS" ]; do wait -n || true; done
  fuzz_one "$name" &
  pids+=("$!")
done
for i in "${!names[@]}"; do
  wait "${pids[$i]}" || found+=("${names[$i]}")
done

if [ ${#found[@]} -gt 0 ]; then
  echo "fuzz: ${#names[@]} targets, $FUZZ_SECONDS s each, found something (or failed) in: ${found[*]}"
  exit 1
fi
echo "fuzz: ${#names[@]} targets, $FUZZ_SECONDS s each, found nothing"
