#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: the exact layout, the bin/zelsetup link, zelsetup run
# through that link, and a third-party plug-in and host built with find_package(ZelSetup).
#   check-install.sh BUILD_DIR LIBDIR CONFIG WORK_DIR
set -euo pipefail
build=$1 libdir=$2 config=$3 work=$4
. "$(dirname "$0")/checks.sh"

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null

check_layout "$prefix" "$libdir" "$config"
check_link_run "$prefix" "$work"
check_consumer "$work" "$prefix/$libdir/zelsetup" "$prefix/$libdir/cmake/ZelSetup"
echo "the installed layout, the link and the CMake package are as expected"
