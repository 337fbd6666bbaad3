#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshots of the window on a virtual X display: with no logger, with a
# Chinese logger and with an English one, as docs/window-none.png, docs/window-zh.png and
# docs/window-en.png; then the graph window in both languages (docs/graph-zh.png,
# docs/graph-en.png) and the first two pages of a report (docs/report-zh.png,
# docs/report-samples.png, docs/report-en.png), and the graph window's list of archived records
# (docs/archive-zh.png, docs/archive-en.png); last a verdict under the example profile of
# docs/profiles/ in the graph window and on the report's first page (docs/verdict-graph.png,
# docs/verdict-report.png).
#   bash scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]     (defaults: build, docs)
# The program runs from a copy in a temporary folder, so its settings file is written there
# and not beside the build's program; the simulated loggers and the archive live there too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs}
bash scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${VISTREL_JOBS:-$(nproc)}" --target vistrel scsi_sim loggersim show_graph show_archive
mkdir -p "$out"

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/app" "$work/loggers"
cp "$build/bin/vistrel" "$build/bin/SCSI.dll" "$work/app/"
sim="$build/bin/loggersim"
export SCSI_SIM_DIR="$work/loggers"
export XDG_DATA_HOME="$work/data"
# Profiles from a folder of the script's own: the shipped presets, and later the example.
export XDG_CONFIG_HOME="$work/config"

# A free display number from 97 on.
display=97
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done

title="Quendal Data Logger V1.02"
"$work/app/vistrel" >"$work/app.log" 2>&1 &
app_pid=$!
# Until the window is mapped (xwd fails at once for a name that is not there yet).
for _ in $(seq 100); do
  xwd -name "$title" -silent >/dev/null 2>&1 && break
  sleep 0.1
done

# The window follows the logger once a second; two and a half seconds see a tick for sure.
shoot() {
  sleep 2.5
  import -window "$title" "$out/$1"
  echo "wrote $out/$1"
}

shoot window-none.png

"$sim" create "$work/zh.img" --type TH --lang zh --serial 20230001 --interval 600 \
    --samples 1440 --note "冷库 3 号" >/dev/null
"$sim" plug "$work/zh.img" >/dev/null
shoot window-zh.png

"$sim" unplug zh.img >/dev/null
"$sim" create "$work/en.img" --type TH --lang en --serial 20230002 --interval 600 \
    --samples 1440 --note "Cold store 3" >/dev/null
"$sim" plug "$work/en.img" >/dev/null
shoot window-en.png

# The graph window downloads from the plugged logger itself and saves its report.
"$sim" unplug en.img >/dev/null
mkdir -p "$work/reports"
"$sim" create "$work/zh-graph.img" --type TH --lang zh --serial 20230001 --interval 600 \
    --samples 1440 --note "冷库 3 号" --high 25 --low 21 --hum-high 62 --hum-low 45 >/dev/null
"$sim" create "$work/en-graph.img" --type T --lang en --serial 20230002 --interval 300 \
    --samples 4032 --note "Cold store 3" --high 5.5 --low 3 >/dev/null
for lang in zh en; do
  "$sim" plug "$work/$lang-graph.img" >/dev/null
  "$build/bin/show_graph" "$out/graph-$lang.png" "$work/reports"
  echo "wrote $out/graph-$lang.png"
  "$sim" unplug "$lang-graph.img" >/dev/null
done
pdftoppm -png -r 70 -f 1 -l 1 -singlefile "$work/reports/20230001.pdf" "$out/report-zh"
pdftoppm -png -r 70 -f 2 -l 2 -singlefile "$work/reports/20230001.pdf" "$out/report-samples"
pdftoppm -png -r 70 -f 1 -l 1 -singlefile "$work/reports/20230002.pdf" "$out/report-en"
echo "wrote $out/report-zh.png $out/report-samples.png $out/report-en.png"

# The archive holds the graph window's two downloads; a few more trips, then its list.
"$build/bin/show_archive" "$out/archive-zh.png" zh --fill
"$build/bin/show_archive" "$out/archive-en.png" en
echo "wrote $out/archive-zh.png $out/archive-en.png"

# A verdict under the README's example profile: the user's profile folder in the work folder.
mkdir -p "$work/config/vistrel/profiles" "$work/verdict"
cp docs/profiles/cold-room.toml "$work/config/vistrel/profiles/"
"$sim" create "$work/verdict.img" --type T --lang en --serial 20230002 --interval 300 \
    --samples 4032 --note "Cold store 3" --high 5.5 --low 3 >/dev/null
"$sim" plug "$work/verdict.img" >/dev/null
VISTREL_SHOW_PROFILE=cold-room \
  "$build/bin/show_graph" "$out/verdict-graph.png" "$work/verdict"
pdftoppm -png -r 70 -f 1 -l 1 -singlefile "$work/verdict/20230002.pdf" "$out/verdict-report"
echo "wrote $out/verdict-graph.png $out/verdict-report.png"
