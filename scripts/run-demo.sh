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

# A setup author copies the setup folder next to the payload; the demo does the same in a
# folder of its own, with a home of its own so that the shortcut lands on the demo's desktop.
demo=$(mktemp -d /tmp/zelsetup-demo.XXXXXX)
mkdir -p "$demo/setup" "$demo/home/Desktop" "$demo/target/docs" "$demo/tmp"
cp -a build/setup/. examples/demo/. "$demo/setup/"
# The target already holds a file of its own and an older manual, which the payload replaces.
printf 'existing file of the target, from before the installation\n' > "$demo/target/existing.txt"
printf 'manual of the previous version\n' > "$demo/target/docs/manual.txt"

# Every entry of the target with the hash of its bytes (or its link target).
tree_state() {
    (cd "$demo/target" && find . -mindepth 1 -printf '%y %p %l\n' | sort &&
        find . -type f -exec sha256sum {} + | sort -k2)
}

echo "== demo folder: $demo"
echo "== target before:"; (cd "$demo/target" && find . -mindepth 1 | sort)
before=$(tree_state)
status=0
HOME="$demo/home" XDG_CONFIG_HOME="$demo/home/.config" TMPDIR="$demo/tmp" XDG_RUNTIME_DIR="$demo/home/.run" \
    "$demo/setup/zelsetup" run "$demo/setup/$setup_file" --target "$demo/target" "${answer[@]}" || status=$?
echo "== zelsetup exit code: $status"
echo "== target after:"; (cd "$demo/target" && find . -mindepth 1 | sort)
echo "== desktop:"; ls -l "$demo/home/Desktop" | tail -n +2
echo "== backups left in the temporary directory:"; ls -A "$demo/tmp"
[ -z "$(ls -A "$demo/tmp")" ] || { echo "backups were left behind" >&2; exit 1; }
if [ "$setup_file" = setup.json ]; then
    exit "$status"
fi
# The roll-back demo is meant to fail; it succeeds when the target is byte for byte as it was.
[ "$status" -ne 0 ] || { echo "the failing setup did not fail" >&2; exit 1; }
if [ "$(tree_state)" = "$before" ]; then
    echo "== the target is exactly as before the installation"
else
    echo "the target differs from before the installation" >&2
    exit 1
fi
