#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the example plug-in through a host.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
QT_QPA_PLATFORM=offscreen build/bin/zelsetup-example build/plugins/ZelSetupPluginDummy.so
