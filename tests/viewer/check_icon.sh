#!/usr/bin/env bash
# Checks the viewer's Windows icon without a Windows build:
#   check_icon.sh images <file.ico>           the images the icon file holds
#   check_icon.sh rc <file.rc> <work folder>  that the resource script compiles to icon group "IDI_ICON1"
# Exits 77 (skipped) when the tool a check needs is not installed.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed ($2)"; exit 77; }; }

# Reads an unsigned little-endian number of $3 bytes at offset $2 of file $1, byte by byte so
# that the host's own byte order does not matter.
read_le() {
    local value=0 shift=0 byte
    for byte in $(od -An -tu1 -j "$2" -N "$3" "$1"); do
        value=$((value + (byte << shift)))
        shift=$((shift + 8))
    done
    echo "$value"
}

check_images() {
    local ico="$1"
    need icotool "Debian package icoutils"
    [ -f "$ico" ] || fail "$ico does not exist"

    local listed expected
    listed="$(icotool -l "$ico" | sed -E 's/.*--width=([0-9]+) --height=([0-9]+) --bit-depth=([0-9]+).*/\1x\2@\3/' | sort)"
    expected="$(printf '%s\n' 16x16@4 32x32@4 48x48@4 16x16@8 32x32@8 48x48@8 \
                               16x16@32 32x32@32 48x48@32 112x112@32 | sort)"
    [ "$listed" = "$expected" ] || fail "images in $ico are
$listed
but should be
$expected"

    # Only the 112 pixel image is stored as PNG; the small ones are bitmaps that every
    # Windows version reads.
    local count i entry width offset magic
    count="$(read_le "$ico" 4 2)"
    for ((i = 0; i < count; i++)); do
        entry=$((6 + 16 * i))
        width="$(read_le "$ico" "$entry" 1)"
        offset="$(read_le "$ico" $((entry + 12)) 4)"
        magic="$(od -An -tx1 -j "$offset" -N 8 "$ico" | tr -d ' \n')"
        if [ "$width" = 112 ]; then
            [ "$magic" = 89504e470d0a1a0a ] || fail "the 112 pixel image is not stored as PNG"
        else
            [ "${magic:0:8}" = 28000000 ] || fail "image $((i + 1)) ($width px) is not stored as a bitmap"
        fi
    done
    echo "OK: $ico holds $count images: $(echo $listed)"
}

check_rc() {
    local rc="$1" work="$2"
    need x86_64-w64-mingw32-windres "Debian package binutils-mingw-w64-x86-64"
    mkdir -p "$work"
    # Compiled from another folder, so the icon is found through the include path, as in a build.
    (cd "$work" && x86_64-w64-mingw32-windres -I "$(dirname "$rc")" -i "$rc" -O coff -o viewer_rc.o) ||
        fail "$rc does not compile"
    local decompiled
    decompiled="$(x86_64-w64-mingw32-windres -i "$work/viewer_rc.o" -O rc)"
    grep -q '^"IDI_ICON1" 14 /\* RT_GROUP_ICON \*/' <<<"$decompiled" ||
        fail "the compiled resources hold no icon group named IDI_ICON1"
    local icons
    icons="$(grep -c '^[0-9]* 3 /\* RT_ICON \*/' <<<"$decompiled")"
    [ "$icons" = 10 ] || fail "the icon group brings $icons images instead of 10"
    echo "OK: $rc compiles to icon group IDI_ICON1 with $icons images"
}

case "${1:-}" in
images) check_images "$2" ;;
rc) check_rc "$2" "$3" ;;
*) echo "usage: $0 images <file.ico> | rc <file.rc> <work folder>" >&2; exit 2 ;;
esac
