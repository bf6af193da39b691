# Sourced by the install and package tests: the checks that hold for every installed copy,
# under whatever prefix it was installed.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The exact tree below PREFIX for the library directory LIBDIR (lib, lib/x86_64-linux-gnu)
# and the build configuration CONFIG the exported targets were built in: every entry with mode,
# type and link text. Directories are listed without mode: theirs is the umask's.
check_layout() {
    local prefix=$1 libdir=$2 config=$3
    local setup=$libdir/zelsetup doc=share/doc/zelsetup
    # The library directory and every directory above it.
    local libdir_parents
    libdir_parents=$(p=; IFS=/; for part in $libdir; do p=${p:+$p/}$part; echo "$p"; done)
    local expected="bin
bin/ZelQtHtmlTiniViewer 755 f
bin/zelsetup 777 l ../$setup/zelsetup
include
include/zelsetup
include/zelsetup/plugininterface.h 644 f
$libdir_parents
$libdir/cmake
$libdir/cmake/ZelSetup
$libdir/cmake/ZelSetup/ZelSetupConfig.cmake 644 f
$libdir/cmake/ZelSetup/ZelSetupConfigVersion.cmake 644 f
$libdir/cmake/ZelSetup/ZelSetupTargets-$config.cmake 644 f
$libdir/cmake/ZelSetup/ZelSetupTargets.cmake 644 f
$setup
$setup/plugins
$setup/plugins/ZelSetupCopyFiles.so 644 f
$setup/plugins/ZelSetupPluginDummy.so 644 f
$setup/plugins/ZelSetupStartApp.so 644 f
$setup/plugins/ZelSetupSymbolicLink.so 644 f
$setup/translations
$setup/translations/ZelSetupCopyFiles_en.qm 644 f
$setup/translations/ZelSetupPluginDummy_en.qm 644 f
$setup/translations/ZelSetupStartApp_en.qm 644 f
$setup/translations/ZelSetupSymbolicLink_en.qm 644 f
$setup/zelsetup 755 f
share
share/doc
$doc
$doc/README.md 644 f
$doc/examples
$doc/examples/demo
$doc/examples/demo/payload
$doc/examples/demo/payload/.hidden-cache 644 f
$doc/examples/demo/payload/bin
$doc/examples/demo/payload/bin/hello.sh 755 f
$doc/examples/demo/payload/data
$doc/examples/demo/payload/data/config
$doc/examples/demo/payload/data/config/settings.ini 644 f
$doc/examples/demo/payload/docs
$doc/examples/demo/payload/docs/manual.txt 644 f
$doc/examples/demo/payload/docs/readme.html 644 f
$doc/examples/demo/setup-rollback.json 644 f
$doc/examples/demo/setup.json 644 f
$doc/setup-authors-reference.md 644 f
$doc/zelsetup-events.schema.json 644 f
$doc/changelog.gz 644 f
$doc/copyright 644 f
share/doc/zelsetup-dev
share/doc/zelsetup-dev/changelog.gz 644 f
share/doc/zelsetup-dev/copyright 644 f
share/man
share/man/man1
share/man/man1/ZelQtHtmlTiniViewer.1.gz 644 f
share/man/man1/zelsetup.1.gz 644 f"
    local actual
    actual=$(cd "$prefix" && find . -mindepth 1 \( -type d -printf '%P\n' \) -o -printf '%P %m %y %l\n' |
        sed 's/ $//' | LC_ALL=C sort)
    expected=$(LC_ALL=C sort <<<"$expected")
    if [ "$actual" != "$expected" ]; then
        diff <(echo "$expected") <(echo "$actual") >&2 || true
        fail "the tree below $prefix differs from the layout (- expected, + installed)"
    fi
}

# Runs the example plug-in through PREFIX/bin/zelsetup: the link must lead zelsetup to its
# plug-ins and its English translation in the setup folder.
check_link_run() {
    local prefix=$1 work=$2
    mkdir -p "$work/link-run/target" "$work/link-run/runtime"
    chmod 700 "$work/link-run/runtime"
    cat > "$work/link-run/setup.json" <<'JSON'
{"language": "en", "steps": [{"plugin": "ZelSetupPluginDummy", "parameters": ["one", "two"]}]}
JSON
    local output status=0
    output=$(cd "$work/link-run" && XDG_RUNTIME_DIR="$work/link-run/runtime" ZELSETUP_STATE_DIR="$work/link-run/state" \
        "$prefix/bin/zelsetup" run setup.json --target target --answer yes 2>&1) || status=$?
    echo "$output"
    [ "$status" -eq 0 ] || fail "$prefix/bin/zelsetup exited with $status"
    # The question in English is the plug-in's translation, found beside the real zelsetup.
    grep -Fxq '? This is a question.' <<<"$output" || fail "the question was not asked in English"
    grep -Fxq "Dummy: doWork -> Language:en|ParaVector:one|two|TargetDir:$work/link-run/target|Question-Answer:Yes|" \
        <<<"$output" || fail "the example plug-in did not run with the setup's parameters"
}

# Builds the third-party plug-in and host of consumer/ with find_package(ZelSetup) and runs
# them; the package must name the installed host and plug-in folder of SETUP_DIR. With
# CMAKE_DIR the package is looked for there, without it CMake must find it on its own.
check_consumer() {
    local work=$1 setup_dir=$2 cmake_dir=${3:-}
    local here
    here=$(dirname "${BASH_SOURCE[0]}")
    "$CMAKE" -S "$here/consumer" -B "$work/consumer" -G Ninja ${cmake_dir:+-DZelSetup_DIR="$cmake_dir"} >/dev/null ||
        fail "the consumer project does not configure against ${cmake_dir:-the installed package}"
    "$CMAKE" --build "$work/consumer" >/dev/null || fail "the consumer project does not build"
    local output
    output=$("$work/consumer/consumer_host" "$work/consumer/consumer_plugin.so" /opt/consumer-target) ||
        fail "consumer_host failed"
    echo "$output"
    local expected="installed host: $setup_dir/zelsetup
plug-in folder: $setup_dir/plugins
box 4 consumer: Go on?
log 1/1 0: consumer: en payload into /opt/consumer-target, yes
doWork: 0
doWork without parameters: -11213
log 0/0 0: consumer: undone
undoWork: 0"
    [ "$output" = "$expected" ] || fail "the consumer's output differs from:
$expected"
}
