#!/usr/bin/env bash
# The whole test suite: installs what is missing, configures, builds and runs
# every test under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${WQ_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWQ_SANITIZE=ON -DWQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
if [ -x scripts/fuzz.sh ]; then bash scripts/fuzz.sh; fi
