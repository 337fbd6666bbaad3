#!/usr/bin/env bash
# Renders vistrel.svg into the hicolor sizes the package installs (vistrel-SIZE.png). The PNGs
# are committed; run this (needs librsvg2-bin) only after changing
# the drawing.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" vistrel.svg -o "vistrel-$size.png"
done
