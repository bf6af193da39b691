#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the demo setup with zelsetup against
# a fresh target under /tmp, unattended; then shows what was installed.
#   scripts/run-demo.sh             the demo installation
#   scripts/run-demo.sh --rollback  a setup whose last step fails: everything is rolled back
#   scripts/run-demo.sh --gui       either of them in zelsetup's window, the questions asked
#                                   in message boxes (needs a display)
set -euo pipefail
cd "$(dirname "$0")/.."

setup_file=setup.json
answer=(--answer yes-to-all)
for option in "$@"; do
    case "$option" in
    --rollback) setup_file=setup-rollback.json ;;
    --gui) answer=(--gui) ;;
    *) echo "usage: scripts/run-demo.sh [--rollback] [--gui]" >&2; exit 2 ;;
    esac
done

./scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$(nproc)"

. scripts/lib/demo.sh
run_demo build/setup/zelsetup examples/demo "$setup_file" "${answer[@]}"
