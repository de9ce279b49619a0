#!/usr/bin/env bash
# The whole test suite: installs what is missing, configures, builds and runs
# every test, then runs each fuzz target for a fixed number of inputs under
# AddressSanitizer and UndefinedBehaviorSanitizer.  The suite itself runs
# without the sanitizers, which would take it past what a two-core machine
# does in CI's time (WQ_SANITIZE=ON builds it with them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${WQ_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DWQ_SANITIZE="${WQ_SANITIZE:-OFF}" -DWQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
