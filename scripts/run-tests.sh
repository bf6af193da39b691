#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through CTest:
# the plain build in build/, then the same suite once more with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize/, then each libFuzzer target for a bounded
# time in build-fuzz/. The configurations are those of CMakePresets.json; warnings are
# errors in all of them, as in CI.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
test_jobs=$(( jobs < 8 ? jobs : 8 ))

for preset in debug sanitize fuzz; do
    echo "== $preset build"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$jobs"
    ctest --preset "$preset" -j"$test_jobs"
done
