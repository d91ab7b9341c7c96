#!/usr/bin/env bash
# Draws a module with `tunepak-inspect --svg`, renders the picture to PNG
# with rsvg-convert, and checks that the PNG is valid and has the size the
# SVG declares.
#   scripts/check-svg-render.sh TUNEPAK_INSPECT [MODULE]    (default demo/demo.mod)
set -euo pipefail
inspect=$1
module=${2:-"$(dirname "$0")/../demo/demo.mod"}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$inspect" --svg "$work/picture.svg" "$module"
rsvg-convert "$work/picture.svg" -o "$work/picture.png"

# The size the root element declares.
declared() { grep -o "<svg [^>]*" "$work/picture.svg" | grep -o " $1=\"[0-9]*\"" | tr -dc 0-9; }
width=$(declared width)
height=$(declared height)

# A PNG: its 8-byte signature, then the IHDR chunk with width and height.
hex() { od -An -tx1 -j"$1" -N"$2" "$work/picture.png" | tr -d ' \n'; }
[ "$(hex 0 8)" = 89504e470d0a1a0a ] || { echo "check-svg-render: not a PNG" >&2; exit 1; }
[ "$(hex 12 4)" = 49484452 ] || { echo "check-svg-render: no IHDR chunk first" >&2; exit 1; }
png_width=$((16#$(hex 16 4)))
png_height=$((16#$(hex 20 4)))
if [ -z "$width" ] || [ "$png_width" != "$width" ] || [ "$png_height" != "$height" ]; then
  echo "check-svg-render: PNG is ${png_width}x${png_height}, the SVG says ${width}x${height}" >&2
  exit 1
fi
echo "check-svg-render: $module renders as a ${png_width}x${png_height} PNG"
