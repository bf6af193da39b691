#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through CTest:
# the plain debug build, then the same suite once more with AddressSanitizer and
# UndefinedBehaviorSanitizer, then each libFuzzer target for a bounded time. The
# configurations are the ci-* ones of CMakePresets.json, with warnings as errors as in CI;
# they build in build-ci-debug/, build-ci-sanitize/ and build-ci-fuzz/, folders of their own,
# so a build of yours in build/ (or in a preset's folder) keeps its own settings.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
test_jobs=$(( jobs < 8 ? jobs : 8 ))

for preset in ci-debug ci-sanitize ci-fuzz; do
    echo "== $preset build"
    cmake --preset "$preset"
    cmake --build --preset "$preset" -j"$jobs"
    ctest --preset "$preset" -j"$test_jobs"
    # The round trips draw a new seed each run; a passing run shows it here, so that the cases
    # it ran can be run again (CTest shows a test's output only when it fails).
    log=build-$preset/Testing/Temporary/LastTest.log
    if [ -f "$log" ]; then
        grep -ho 'round trips: seed [0-9]*, [0-9]* cases (ZEL_ROUNDTRIP_SEED=[0-9]* ZEL_ROUNDTRIP_CASES=[0-9]* repeats them)' "$log" || true
    fi
done
