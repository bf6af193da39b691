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
done
