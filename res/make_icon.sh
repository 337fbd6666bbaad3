#!/usr/bin/env bash
# Draws the program's icon (a thermometer) into icon128.png with ImageMagick, and writes its
# pixels into icon128.rgba (what the program shows). Both are committed; run this only to
# change the drawing.
set -euo pipefail
cd "$(dirname "$0")"
convert-im6.q16 -size 128x128 xc:none \
  -fill '#2f6fa8' -draw 'roundrectangle 8,8 119,119 20,20' \
  -fill '#f4f4f4' -stroke '#1c3550' -strokewidth 4 \
  -draw 'roundrectangle 50,16 77,92 14,14' -draw 'circle 64,94 64,114' \
  -stroke none -fill '#f4f4f4' -draw 'rectangle 52,80 75,96' \
  -fill '#d8322b' -draw 'roundrectangle 58,40 69,96 6,6' -draw 'circle 64,94 64,108' \
  -stroke '#1c3550' -strokewidth 3 \
  -draw 'line 84,28 96,28' -draw 'line 84,40 92,40' -draw 'line 84,52 96,52' -draw 'line 84,64 92,64' \
  PNG32:icon128.png
convert-im6.q16 icon128.png -depth 8 RGBA:icon128.rgba
