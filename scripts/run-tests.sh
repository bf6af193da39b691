#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

# Warnings are errors here, as in CI: the suite passes only on a build without warnings.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEL_WARNINGS_AS_ERRORS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(( $(nproc) < 8 ? $(nproc) : 8 ))"
