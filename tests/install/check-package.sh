#!/usr/bin/env bash
# The Debian package as a user gets it: built with CPack from the build tree, its control
# fields, contents and dependencies; then installed into this machine with dpkg, the demo
# run from the installed paths, and purged again without a trace.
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
if dpkg-query -W -f='${Status}' zelsetup 2>/dev/null | grep -q ' installed$'; then
    skip "a zelsetup package is installed on this machine already (dpkg --purge zelsetup lets the test run)"
fi

rm -rf "$work"
mkdir -p "$work"
"$CPACK" --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack did not build the package"; }
arch=$(dpkg --print-architecture)
deb=$work/package/zelsetup_${version}_$arch.deb
[ -f "$deb" ] || fail "cpack made no $deb: $(ls "$work/package")"

for field in "Package zelsetup" "Version $version" "Architecture $arch"; do
    [ "$(dpkg-deb -f "$deb" "${field%% *}")" = "${field#* }" ] || fail "the package's ${field%% *} is not ${field#* }"
done

# Everything below /usr, in the installed layout, and owned by root.
dpkg-deb -x "$deb" "$work/contents"
[ "$(ls -A "$work/contents")" = usr ] || fail "the package installs outside /usr: $(ls -A "$work/contents")"
check_layout "$work/contents/usr" "$libdir" "$config"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "the package's files are owned by $owners, not root/root alone"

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

# What the package brings that the machine does not have yet must be gone after the purge.
new_paths=()
while IFS= read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || new_paths+=("$path")
done < <(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | sed 's|/$||' | grep .)

installed=0
demo_dirs=()
clean_up() {
    [ "$installed" -eq 0 ] || dpkg --purge zelsetup >"$work/purge.log" 2>&1
    rm -rf "${demo_dirs[@]}"
}
trap clean_up EXIT
trap 'exit 1' INT TERM
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg did not install the package"; }
installed=1
[ -z "$(dpkg -V zelsetup)" ] || fail "the installed files differ from the package's: $(dpkg -V zelsetup)"
[ "$(command -v zelsetup)" = /usr/bin/zelsetup ] || fail "zelsetup on the PATH is $(command -v zelsetup), not /usr/bin/zelsetup"

check_link_run /usr "$work"

# The demo from the installed setup folder and examples does what it does from the build tree:
# the same target, byte for byte, and the same shortcut on the desktop.
demo_result() {
    demo_tree_state
    (cd "$DEMO_DIR/home/Desktop" && find . -mindepth 1 -printf '%y %p %l\n' | sed "s|$DEMO_DIR|DEMO|g" | sort)
}
run_demo "$build/setup" "$here/../../examples/demo" setup.json || fail "the demo failed from the build tree"
demo_dirs+=("$DEMO_DIR")
from_build=$(demo_result)
run_demo /usr/$libdir/zelsetup /usr/share/doc/zelsetup/examples/demo setup.json || fail "the demo failed from /usr"
demo_dirs+=("$DEMO_DIR")
from_package=$(demo_result)
if [ "$from_package" != "$from_build" ]; then
    diff <(echo "$from_build") <(echo "$from_package") >&2 || true
    fail "the installed demo left another target than the build tree's (- build tree, + installed)"
fi
run_demo /usr/$libdir/zelsetup /usr/share/doc/zelsetup/examples/demo setup-rollback.json ||
    fail "the roll-back demo did not restore its target from /usr"
demo_dirs+=("$DEMO_DIR")

# The installed package is found by CMake without a hint.
check_consumer "$work" /usr/$libdir/zelsetup

dpkg --purge zelsetup >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg did not purge the package"; }
installed=0
! dpkg-query -W -f='${Status}' zelsetup 2>/dev/null | grep -q ' installed$' || fail "zelsetup is still installed"
left=()
for path in "${new_paths[@]}"; do
    [ ! -e "$path" ] && [ ! -L "$path" ] || left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "the purge left behind: ${left[*]}"
echo "the package built, installed, ran the demo from /usr and was purged without a trace"
