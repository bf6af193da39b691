#!/usr/bin/env bash
# The copy-files step against cp -r + sync and rm -r on many small files, one large file, a
# very large tree and a very deep one: builds a Release tree, makes the source trees, prints a
# table of medians.
set -euo pipefail
# The steps are passed as words; "*" is the step's own pattern, never the shell's.
set -f
cd "$(dirname "$0")/.."
root=$PWD

files=10000
dirs=100
size=4096
large=$((1 << 30))
many=100000
many_dirs=1000
deep=1500
runs=5
large_runs=3
many_runs=3
work=${TMPDIR:-/tmp}/zel-bench
build=$root/build-bench

usage() {
    cat <<EOF
usage: bench/run.sh [OPTION]...
  --files N        small files of the main tree (default $files)
  --dirs N         directories they are spread over (default $dirs)
  --size BYTES     size of each small file (default $size)
  --large BYTES    size of the large file (default $large)
  --many N         files of the very large tree, in N/100 directories (default $many)
  --deep N         levels of the very deep tree, one file at the bottom (default $deep)
  --runs N         runs of each small-file case (default $runs)
  --large-runs N   runs of the large-file cases (default $large_runs)
  --many-runs N    runs of the very large tree (default $many_runs)
  --work DIR       where the trees are made; the targets and backups go there too (default $work)
  --build DIR      the Release build used (default $build)
  --quick          small sizes, one run each: 1000 files, 1 MiB, 5000 files, 300 levels
EOF
}

while [ $# -gt 0 ]; do
    case $1 in
    --files) files=$2; shift ;;
    --dirs) dirs=$2; shift ;;
    --size) size=$2; shift ;;
    --large) large=$2; shift ;;
    --many) many=$2; many_dirs=$(( $2 >= 100 ? $2 / 100 : 1 )); shift ;;
    --deep) deep=$2; shift ;;
    --runs) runs=$2; shift ;;
    --large-runs) large_runs=$2; shift ;;
    --many-runs) many_runs=$2; shift ;;
    --work) work=$2; shift ;;
    --build) build=$2; shift ;;
    --quick) files=1000; dirs=10; large=$((1 << 20)); many=5000; many_dirs=50; deep=300; runs=1; large_runs=1; many_runs=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
    esac
    shift
done

echo "Building $build (Release) ..." >&2
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target zel_stephost ZelSetupCopyFiles >/dev/null
stephost=$build/tests/bin/zel_stephost
plugin=$build/plugins/ZelSetupCopyFiles.so

rm -rf "$work"
mkdir -p "$work/tmp"
# Backups go to the temporary directory; beside the targets it is on their file system.
export TMPDIR=$work/tmp
# The host's records of every log line go to memory where there is a tmpfs, so that the one
# flush of a step is not a flush of the host's own output.
records=$(mktemp -d "$([ -d /dev/shm ] && echo /dev/shm || echo "$work")/zel-bench-records.XXXXXX")
trap 'rm -rf "$work" "$records"' EXIT

# A tree of n files of size bytes in d directories.
make_tree() {
    local dir=$1 n=$2 d=$3 bytes=$4 block i
    printf -v block '%*s' "$bytes" ''
    for ((i = 0; i < d; ++i)); do mkdir -p "$dir/d$i"; done
    for ((i = 0; i < n; ++i)); do printf '%s' "$block" >"$dir/d$((i % d))/f$i.dat"; done
}

echo "Making the source trees in $work ..." >&2
make_tree "$work/small" "$files" "$dirs" "$size"
mkdir -p "$work/large"
head -c "$large" /dev/urandom >"$work/large/large.bin"
make_tree "$work/many" "$many" "$many_dirs" "$size"
# A path as deep as the tree goes: "d/d/.../d".
deep_path=$(printf 'd/%.0s' $(seq "$deep"))
mkdir -p "$work/deep/$deep_path"
printf deep >"$work/deep/${deep_path}f"
sync

now() { date +%s%N; }

# Runs steps of the plug-in in one host process; sets step_ns (one time a step, in order) and
# peak_kib (the host's peak resident memory).
host() {
    local out=$records/host.out times=$records/host.times
    QT_QPA_PLATFORM=offscreen ZEL_STEPHOST_TIMES=1 "$stephost" "$plugin" de "$work" "$build/translations" - "$@" >"$out" 2>"$times"
    if grep -q '^result	[^0]' "$out"; then
        echo "the step failed:" >&2
        grep -v '^log	[^	]*	[^	]*	0	' "$out" | head -5 >&2
        exit 1
    fi
    step_ns=($(awk '$1 == "time" { print $3 }' "$times"))
    peak_kib=$(awk '$1 == "time" { kib = $4 } END { print kib }' "$times")
}

# The copy step of source dir (absolute) into target, relative to the host as the step takes it.
copy_step() {
    local from
    from=$(realpath --relative-to="$(dirname "$stephost")" "$1")
    echo do "$from/*" "$2" recursive ";"
}

declare -A samples
add() { samples[$1]+="$2 "; }

median() {
    tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

timed() { # label command...
    local t0 t1
    t0=$(now)
    "${@:2}"
    t1=$(now)
    add "$1" $((t1 - t0))
}

cp_sync() { cp -r "$1/." "$2" && sync; }

small_case() {
    local target=$work/target
    rm -rf "$target"; sync
    host $(copy_step "$work/small" "$target") undo ";"
    add a "${step_ns[0]}"; add c "${step_ns[1]}"

    rm -rf "$target"; sync
    timed cp_a cp_sync "$work/small" "$target"
    sync
    timed rm_c rm -r "$target"

    cp -r "$work/small/." "$target"; sync
    host $(copy_step "$work/small" "$target") cleanup ";"
    add b "${step_ns[0]}"; add e "${step_ns[1]}"
    sync
    host $(copy_step "$work/small" "$target") undo ";"
    add b "${step_ns[0]}"; add d "${step_ns[1]}"

    sync
    timed cp_b cp_sync "$work/small" "$target"
    rm -rf "$target"
}

large_case() {
    local target=$work/target-large
    rm -rf "$target"; sync
    host $(copy_step "$work/large" "$target")
    add f_fresh "${step_ns[0]}"
    sync
    host $(copy_step "$work/large" "$target") cleanup ";"
    add f_replace "${step_ns[0]}"

    rm -rf "$target"; sync
    timed cp_f_fresh cp_sync "$work/large" "$target"
    sync
    timed cp_f_replace cp_sync "$work/large" "$target"
    rm -rf "$target"
}

many_peak=0
many_case() {
    local target=$work/target-many
    rm -rf "$target"; sync
    host $(copy_step "$work/many" "$target")
    add g "${step_ns[0]}"
    ((peak_kib > many_peak)) && many_peak=$peak_kib
    rm -rf "$target"; sync
    timed cp_g cp_sync "$work/many" "$target"
    rm -rf "$target"
}

# A level as deep as paths allow costs what a level near the top does: the whole tree is copied
# and undone about as fast as cp -r and rm -r do it.
deep_case() {
    local target=$work/target-deep
    rm -rf "$target"; sync
    host $(copy_step "$work/deep" "$target") undo ";"
    add h "${step_ns[0]}"; add h_undo "${step_ns[1]}"
    rm -rf "$target"; sync
    timed cp_h cp_sync "$work/deep" "$target"
    sync
    timed rm_h rm -r "$target"
}

for ((r = 1; r <= runs; ++r)); do echo "small files, run $r of $runs" >&2; small_case; done
for ((r = 1; r <= large_runs; ++r)); do echo "large file, run $r of $large_runs" >&2; large_case; done
for ((r = 1; r <= many_runs; ++r)); do echo "very large tree, run $r of $many_runs" >&2; many_case; done
for ((r = 1; r <= runs; ++r)); do echo "very deep tree, run $r of $runs" >&2; deep_case; done

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
row() { # what, our label, reference label, reference name
    local ours theirs
    ours=$(median "${samples[$2]}")
    if [ -n "${3:-}" ]; then
        theirs=$(median "${samples[$3]}")
        printf '| %s | %s | %s | %s | %s |\n' "$1" "$(seconds "$ours")" "$4 $(seconds "$theirs")" \
            "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')" "$(wc -w <<<"${samples[$2]}")"
    else
        printf '| %s | %s | | | %s |\n' "$1" "$(seconds "$ours")" "$(wc -w <<<"${samples[$2]}")"
    fi
}

human() { numfmt --to=iec-i --suffix=B "$1"; }
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "Machine: $(uname -srm), ${cpu:-unknown CPU}, $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM;" \
    "$(df -T "$work" | awk 'NR == 2 { print $2 }') at $work; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "Medians in seconds; ratio = copy-files step / reference."
echo
echo "| case | copy-files | reference | ratio | runs |"
echo "| --- | --- | --- | --- | --- |"
row "(a) $files × $(human "$size") in $dirs directories, fresh target" a cp_a "cp -r + sync"
row "(b) the same over an existing copy" b cp_b "cp -r + sync"
row "(c) undoWork of (a)" c rm_c "rm -r"
row "(d) undoWork of (b)" d
row "(e) cleanUp after (b)" e
row "(f) one file of $(human "$large"), fresh target" f_fresh cp_f_fresh "cp -r + sync"
row "(f) the same over an existing copy" f_replace cp_f_replace "cp -r + sync"
row "(g) $many × $(human "$size") in $many_dirs directories, fresh target" g cp_g "cp -r + sync"
row "(h) one file $deep directories deep, fresh target" h cp_h "cp -r + sync"
row "(h) undoWork of it" h_undo rm_h "rm -r"
echo
echo "Peak memory of the host in (g): $(human $((many_peak * 1024)))"
