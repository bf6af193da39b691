#!/usr/bin/env bash
# The Debian packages as a user gets them: built with CPack from the build tree, lintian's
# verdict, their control fields, contents and dependencies, the binaries stripped and their
# symbols in the debug package; then installed into this machine with dpkg, the demo run by the
# installed zelsetup from a folder of its own, and purged again without a trace.
#   check-package.sh BUILD_DIR VERSION LIBDIR CONFIG WORK_DIR
set -euo pipefail
build=$1 version=$2 libdir=$3 config=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/checks.sh"
. "$here/../../scripts/lib/demo.sh"

skip() {
    echo "SKIP: $*"
    exit 77
}
command -v dpkg >/dev/null || skip "not a Debian system: there is no dpkg"
[ "$(id -u)" -eq 0 ] || skip "installing the package into the machine needs root"
# A zelsetup installed by hand is not ours to replace and remove.
for package in zelsetup zelsetup-dev; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$'; then
        skip "a $package package is installed on this machine already (dpkg --purge $package lets the test run)"
    fi
done
command -v lintian >/dev/null || skip "lintian is not installed; scripts/install-deps.sh installs it"

rm -rf "$work"
mkdir -p "$work"
"$CPACK" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack did not build the packages"; }
arch=$(dpkg --print-architecture)
deb=$work/package/zelsetup_${version}_$arch.deb
dev=$work/package/zelsetup-dev_${version}_all.deb
dbgsym=$work/package/zelsetup-dbgsym_${version}_$arch.ddeb
for file in "$deb" "$dev" "$dbgsym"; do
    [ -f "$file" ] || fail "cpack made no $file: $(ls "$work/package")"
done

# Debian's own checks, warnings included (lintian would rather not run as root, and says so).
lintian --no-cfg --fail-on error,warning "$deb" "$dev" "$dbgsym" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian finds fault with the packages"; }

check_fields() {
    local file=$1 field
    shift
    for field in "$@"; do
        [ "$(dpkg-deb -f "$file" "${field%% *}")" = "${field#* }" ] ||
            fail "$(basename "$file"): the ${field%% *} is not ${field#* }"
    done
}
check_fields "$deb" "Package zelsetup" "Version $version" "Architecture $arch"
check_fields "$dev" "Package zelsetup-dev" "Version $version" "Architecture all" "Depends zelsetup (= $version)"
check_fields "$dbgsym" "Package zelsetup-dbgsym" "Version $version" "Depends zelsetup (= $version)"

# Everything below /usr, in the installed layout between the two, and owned by root.
for file in "$deb" "$dev"; do
    dpkg-deb -x "$file" "$work/contents"
    owners=$(dpkg-deb -c "$file" | awk '{print $2}' | sort -u)
    [ "$owners" = root/root ] || fail "$(basename "$file"): the files are owned by $owners, not root/root alone"
done
[ "$(ls -A "$work/contents")" = usr ] || fail "the packages install outside /usr: $(ls -A "$work/contents")"
check_layout "$work/contents/usr" "$libdir" "$config"
# The development files, and nothing else, in zelsetup-dev.
dev_files=$(dpkg-deb -c "$dev" | awk '$1 !~ /^d/ {print substr($6, 2)}' | sort | tr '\n' ' ')
[ "$dev_files" = "/usr/include/zelsetup/plugininterface.h /usr/$libdir/cmake/ZelSetup/ZelSetupConfig.cmake /usr/$libdir/cmake/ZelSetup/ZelSetupConfigVersion.cmake /usr/$libdir/cmake/ZelSetup/ZelSetupTargets-$config.cmake /usr/$libdir/cmake/ZelSetup/ZelSetupTargets.cmake /usr/share/doc/zelsetup-dev/changelog.gz /usr/share/doc/zelsetup-dev/copyright " ] ||
    fail "zelsetup-dev holds $dev_files"

# Each binary is stripped, and the debug package holds its symbols under its build id.
dpkg-deb -x "$dbgsym" "$work/symbols"
while IFS= read -r file; do
    readelf -h "$file" >/dev/null 2>&1 || continue
    ! readelf -S "$file" | grep -q '\.debug_info' || fail "$file is not stripped"
    id=$(readelf -n "$file" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
    [ -f "$work/symbols/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
        fail "the debug package has no symbols for $file (build id $id)"
done < <(find "$work/contents" -type f)

# On a fresh system apt brings exactly what Depends names: each library a binary of the
# package loads directly must come from a package named there, and so must the X11 platform
# plug-in of Qt that the viewer and zelsetup --gui run on.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package that holds PATH, under / or /usr alike (libc6 names /lib, Qt /usr/lib).
owner() {
    local owners
    owners=$(dpkg -S "*$1" 2>/dev/null | awk -F': ' -v p="$1" '$2 == p || $2 == "/usr" p {print $1}' |
        sed 's/, /\n/g; s/:[^\n]*//g' | sort -u)
    [ -n "$owners" ] || fail "no package of this machine holds $1"
    echo "$owners"
}
needed_packages() {
    local file lib path
    while IFS= read -r file; do
        readelf -d "$file" >/dev/null 2>&1 || continue
        for lib in $(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
            # "name => path", or the path alone for the dynamic loader.
            path=$(ldd "$file" | awk -v lib="$lib" '
                $1 == lib && $2 == "=>" {print $3; exit}
                substr($1, length($1) - length(lib)) == "/" lib {print $1; exit}')
            [ -n "$path" ] && [ "$path" != "not" ] || fail "$file needs $lib, which is not on this machine"
            owner "${path#/usr}"
        done
    done < <(find "$work/contents" -type f)
    # Debian keeps Qt's plug-ins below the library directory that Qt itself is in.
    local gui
    gui=$(ldd "$work/contents/usr/bin/ZelQtHtmlTiniViewer" | awk '$1 == "libQt6Gui.so.6" {print $3}')
    owner "$(dirname "${gui#/usr}")/qt6/plugins/platforms/libqxcb.so"
}
needed=$(needed_packages)
# The package names of Depends, one a line, without versions and alternatives apart.
depends_names=$(sed 's/ *([^)]*)//g; s/ *[,|] */\n/g' <<<"$depends")
for package in $(sort -u <<<"$needed"); do
    grep -Fxq "$package" <<<"$depends_names" || fail "Depends lacks $package"
done

# What the packages bring that the machine does not have yet must be gone after the purge.
new_paths=()
while IFS= read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || new_paths+=("$path")
done < <(for file in "$deb" "$dev" "$dbgsym"; do dpkg-deb -c "$file"; done | awk '{print substr($6, 2)}' |
    sed 's|/$||' | grep . | sort -u)

installed=0
demo_dirs=()
clean_up() {
    [ "$installed" -eq 0 ] || dpkg --purge zelsetup-dbgsym zelsetup-dev zelsetup >"$work/purge.log" 2>&1
    rm -rf "${demo_dirs[@]}"
}
trap clean_up EXIT
trap 'exit 1' INT TERM
dpkg -i "$deb" "$dev" "$dbgsym" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg did not install the packages"; }
installed=1
for package in zelsetup zelsetup-dev zelsetup-dbgsym; do
    [ -z "$(dpkg -V "$package")" ] || fail "the installed files of $package differ: $(dpkg -V "$package")"
done
[ "$(command -v zelsetup)" = /usr/bin/zelsetup ] || fail "zelsetup on the PATH is $(command -v zelsetup), not /usr/bin/zelsetup"

check_link_run /usr "$work"

# The demo, a setup in a folder of its own, run by the installed zelsetup does what it does
# with the build tree's: the same target, byte for byte, and the same shortcut on the desktop.
demo_result() {
    demo_tree_state
    (cd "$DEMO_DIR/home/Desktop" && find . -mindepth 1 -printf '%y %p %l\n' | sed "s|$DEMO_DIR|DEMO|g" | sort)
}
run_demo "$build/setup/zelsetup" "$here/../../examples/demo" setup.json || fail "the demo failed from the build tree"
demo_dirs+=("$DEMO_DIR")
from_build=$(demo_result)
run_demo /usr/bin/zelsetup /usr/share/doc/zelsetup/examples/demo setup.json || fail "the demo failed from /usr"
demo_dirs+=("$DEMO_DIR")
from_package=$(demo_result)
if [ "$from_package" != "$from_build" ]; then
    diff <(echo "$from_build") <(echo "$from_package") >&2 || true
    fail "the installed demo left another target than the build tree's (- build tree, + installed)"
fi
run_demo /usr/bin/zelsetup /usr/share/doc/zelsetup/examples/demo setup-rollback.json ||
    fail "the roll-back demo did not restore its target from /usr"
demo_dirs+=("$DEMO_DIR")

# The installed package is found by CMake without a hint.
check_consumer "$work" /usr/$libdir/zelsetup

dpkg --purge zelsetup-dbgsym zelsetup-dev zelsetup >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log" >&2; fail "dpkg did not purge the packages"; }
installed=0
for package in zelsetup zelsetup-dev zelsetup-dbgsym; do
    ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' || fail "$package is still installed"
done
left=()
for path in "${new_paths[@]}"; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "the purge left behind: ${left[*]}"
echo "the packages built, passed lintian, installed, ran the demo with /usr/bin/zelsetup and were purged without a trace"
