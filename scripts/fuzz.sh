#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its seed corpus for a
# bounded number of runs under ASan/UBSan. Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
if ! command -v clang++ >/dev/null; then echo "fuzz: clang++ absent, skipped"; exit 0; fi
BUILD=${WQ_FUZZ_BUILD_DIR:-build/fuzz}
RUNS=${WQ_FUZZ_RUNS:-1000}
JOBS=${WQ_FUZZ_JOBS:-$(nproc)}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWQ_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target wq_fuzzers wq_airport_run
export QT_QPA_PLATFORM=offscreen
# Every sanitizer report fails the run: the targets are built to stop at the
# first one, and the options say so too for anything built otherwise.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}halt_on_error=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1
# One target a process, as many at once as there are cores (or WQ_FUZZ_JOBS):
# the targets are independent and most of their time is the sanitizers' own.
# Each target runs from a seed of its own that its name fixes, so that one
# commit always gives one result.  The per-input timeout catches hangs and
# inputs gone slow (the slowest known input takes under a second under the
# sanitizers), with room for a 2-core machine running two targets beside
# other work.
run_one() {
  local src=$1 name corpus work seed
  name=$(basename "$src" .cpp)
  corpus=fuzz/corpus/$name
  seed=$(( $(printf '%s' "$name" | cksum | cut -d' ' -f1) % 2147483646 + 1 ))
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  local start=$SECONDS
  if "$BUILD/fuzz/$name" -seed="$seed" -runs="$RUNS" -max_len=4096 -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$BUILD/fuzz/$name-" "$work" >"$BUILD/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name ($RUNS runs, seed $seed) passed in $((SECONDS - start)) s"
  else
    echo "fuzz: $name FAILED"; tail -40 "$BUILD/fuzz/$name.log"; rm -rf "$work"; return 1
  fi
  rm -rf "$work"
}
export -f run_one
export BUILD RUNS
# The suite runs without the sanitizers; the end-to-end run of the airport
# (open, both saves, read back, KML, shapefiles, drawing) runs here under
# them once, on the sample airport.
e2e=$(mktemp -d)
if ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 "$BUILD/airport/tools/wq_airport_run" tests/data/airport/sample "$e2e/out" >"$BUILD/e2e.log" 2>&1; then
  echo "sanitized run of wq_airport_run on the sample airport passed"
else
  echo "sanitized run of wq_airport_run FAILED"; tail -40 "$BUILD/e2e.log"; rm -rf "$e2e"; exit 1
fi
rm -rf "$e2e"
# The slowest targets (minutes each) start first, so that the smoke ends
# with them instead of starting them last.
slow="shape_xml_fuzz airport_file_fuzz mesh_delaunay_fuzz georaster_fuzz runway_xml_fuzz"
{
  for name in $slow; do [ -f "fuzz/$name.cpp" ] && echo "fuzz/$name.cpp"; done
  for src in fuzz/*.cpp; do
    case " $slow " in *" $(basename "$src" .cpp) "*) ;; *) echo "$src" ;; esac
  done
} | xargs -P "$JOBS" -I{} bash -c 'run_one "$1"' _ {}
