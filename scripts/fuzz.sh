#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on its seed corpus for a
# bounded number of runs under ASan/UBSan. Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
ls fuzz/*.cpp >/dev/null 2>&1 || exit 0
if ! command -v clang++ >/dev/null; then echo "fuzz: clang++ absent, skipped"; exit 0; fi
BUILD=${WQ_FUZZ_BUILD_DIR:-build/fuzz}
RUNS=${WQ_FUZZ_RUNS:-20000}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWQ_FUZZ=ON >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
status=0
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus=fuzz/corpus/$name
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $name ($RUNS runs)"
  if ! "$BUILD/fuzz/$name" -runs="$RUNS" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$BUILD/fuzz/$name-" "$work" >"$BUILD/fuzz/$name.log" 2>&1; then
    echo "fuzz: $name FAILED"; tail -40 "$BUILD/fuzz/$name.log"; status=1
  fi
  rm -rf "$work"
done
exit $status
