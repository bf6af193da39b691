#!/usr/bin/env bash
# Draws the viewer's application icon and packs it into ZelQtHtmlTiniViewer.ico: 16, 32 and
# 48 pixels at 4, 8 and 32 bits per pixel, and a 112 pixel image stored as PNG.
# Needs ImageMagick (convert) and icoutils (icotool). Run it after changing the picture and
# commit the .ico it writes next to this script.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The picture: a sheet of paper with a folded corner, an HTML tag on it and lines of text,
# drawn once at 448 px so that every size is a clean reduction of the same drawing.
convert -size 448x448 xc:none \
    -stroke '#2b3a55' -strokewidth 14 -fill white \
    -draw 'path "M 88,24 L 296,24 L 392,120 L 392,424 L 88,424 Z"' \
    -fill '#c9d6ea' -draw 'path "M 296,24 L 296,120 L 392,120 Z"' \
    -stroke none -fill '#1f6fd1' \
    -draw 'roundrectangle 130,160 350,270 28,28' \
    -fill none -stroke white -strokewidth 18 \
    -draw 'stroke-linejoin round stroke-linecap round polyline 196,186 160,215 196,244' \
    -draw 'stroke-linejoin round stroke-linecap round polyline 284,186 320,215 284,244' \
    -draw 'stroke-linecap round line 252,180 228,250' \
    -stroke '#8a97ab' -strokewidth 18 \
    -draw 'line 136,318 344,318' \
    -draw 'line 136,360 344,360' \
    -draw 'line 136,400 268,400' \
    "$work/master.png"

for size in 16 32 48; do
    convert "$work/master.png" -resize ${size}x${size} -strip "PNG32:$work/rgba-$size.png"
    # Palette images keep on/off transparency only; the palette leaves a slot for it.
    convert "$work/rgba-$size.png" -channel A -threshold 50% +channel \
        -dither None -colors 255 "PNG8:$work/pal8-$size.png"
    convert "$work/rgba-$size.png" -channel A -threshold 50% +channel \
        -dither None -colors 15 "PNG8:$work/pal4-$size.png"
done
convert "$work/master.png" -resize 112x112 -strip "PNG32:$work/rgba-112.png"

icotool -c -o "$here/ZelQtHtmlTiniViewer.ico" \
    -b 4 "$work/pal4-16.png" "$work/pal4-32.png" "$work/pal4-48.png" \
    -b 8 "$work/pal8-16.png" "$work/pal8-32.png" "$work/pal8-48.png" \
    -b 32 "$work/rgba-16.png" "$work/rgba-32.png" "$work/rgba-48.png" \
    -r "$work/rgba-112.png"

icotool -l "$here/ZelQtHtmlTiniViewer.ico"
