# Sourced, not run: the demo setup against a fresh target under /tmp, shared by
# scripts/run-demo.sh (with the build tree's zelsetup) and the package test (with the installed
# one).
#   run_demo ZELSETUP DEMO_FOLDER SETUP_FILE [ZELSETUP_OPTION...]
# Copies the demo's files into a folder of their own, as a setup author ships them, runs that
# setup with ZELSETUP and the options (unattended, --answer yes-to-all, without any) and shows
# the result. Sets DEMO_DIR. Returns zelsetup's exit code
# for a setup that is to succeed; for setup-rollback.json, 0 when the setup failed and the
# target is byte for byte as before, with no backup left behind.

# Every entry of the target with the hash of its bytes (or its link target).
demo_tree_state() {
    (cd "$DEMO_DIR/target" && find . -mindepth 1 -printf '%y %p %l\n' | sort &&
        find . -type f -exec sha256sum {} + | sort -k2)
}

run_demo() {
    local zelsetup=$1 demo_folder=$2 setup_file=$3
    shift 3
    local options=("$@")
    [ ${#options[@]} -gt 0 ] || options=(--answer yes-to-all)
    # A home of its own, so that the shortcut lands on the demo's desktop.
    DEMO_DIR=$(mktemp -d /tmp/zelsetup-demo.XXXXXX)
    local demo=$DEMO_DIR
    mkdir -p "$demo/setup" "$demo/home/Desktop" "$demo/target/docs" "$demo/tmp"
    cp -a "$demo_folder/." "$demo/setup/"
    # The target already holds a file of its own and an older manual, which the payload replaces.
    printf 'existing file of the target, from before the installation\n' > "$demo/target/existing.txt"
    printf 'manual of the previous version\n' > "$demo/target/docs/manual.txt"

    echo "== demo folder: $demo"
    echo "== target before:"; (cd "$demo/target" && find . -mindepth 1 | sort)
    local before status=0
    before=$(demo_tree_state)
    # The journals and backups go to a state directory of the demo's own, which holds nothing but
    # the lock that runs take in turn and the records of finished installations once the run has
    # ended.
    HOME="$demo/home" XDG_CONFIG_HOME="$demo/home/.config" TMPDIR="$demo/tmp" XDG_RUNTIME_DIR="$demo/home/.run" \
        ZELSETUP_STATE_DIR="$demo/state" \
        "$zelsetup" run "$demo/setup/$setup_file" --target "$demo/target" "${options[@]}" || status=$?
    echo "== zelsetup exit code: $status"
    echo "== target after:"; (cd "$demo/target" && find . -mindepth 1 | sort)
    echo "== desktop:"; ls -l "$demo/home/Desktop" | tail -n +2
    local left
    left=$(ls -A "$demo/tmp"; ls -A "$demo/state" 2>/dev/null | grep -vx -e zelsetup.lock -e installations || true)
    echo "== journals and backups left behind:"; echo "$left"
    [ -z "$left" ] || { echo "backups were left behind" >&2; return 1; }
    if [ "$setup_file" != setup-rollback.json ]; then
        echo "== recorded:"; ZELSETUP_STATE_DIR="$demo/state" "$zelsetup" list
        return "$status"
    fi
    [ -z "$(ls -A "$demo/state/installations" 2>/dev/null)" ] ||
        { echo "the failed setup was recorded as installed" >&2; return 1; }
    # The roll-back demo is meant to fail; it succeeds when the target is byte for byte as it was.
    [ "$status" -ne 0 ] || { echo "the failing setup did not fail" >&2; return 1; }
    if [ "$(demo_tree_state)" = "$before" ]; then
        echo "== the target is exactly as before the installation"
    else
        echo "the target differs from before the installation" >&2
        return 1
    fi
}
