#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The speed table: each row times our program and its peer side by side in one run (medians of
# RUNS, whole processes unless the row says in process) and prints the ratio ours / peer, which
# holds on a busy machine where the milliseconds do not. The load average is printed with it.
#
#   bash bench/compare.sh [BUILD_DIR] [RUNS]          (defaults: build, 11)
#
# The record is a temperature logger's full one (32767 samples) from the simulated device
# library. Peers are small scripts in bench/ on what Debian ships (python3, python3-xlwt).
# A row is one call at the end of this file: `row LABEL TARGET_MS` after setting the arrays
# ours=(...) and peer=(...) to the two commands; `inner_row` when each command prints its own
# milliseconds (work in process, without the process start).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(cd "${1:-build}" && pwd)
runs=${2:-11}
bin=$build/bin
for program in vistrel-cli loggersim SCSI.dll cli_bench; do
  [ -e "$bin/$program" ] || { echo "no $bin/$program: build the tree with its benchmarks" >&2; exit 1; }
done
py=/usr/bin/python3
"$py" -c 'import xlwt' || { echo "python3-xlwt is needed (scripts/setup.sh)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export SCSI_SIM_DIR=$tmp/loggers XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
mkdir -p "$SCSI_SIM_DIR"
"$bin/loggersim" create "$SCSI_SIM_DIR/a.img" --type T --lang zh --serial 79000021 \
  --samples 32767 --note "冷库 3 号" >/dev/null

# The peer of --version: an empty main linked to the same libraries as vistrel-cli, bound the
# same way (-z now).
needed=$(readelf -d "$bin/vistrel-cli" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  { grep -v '^\(libc\|libm\|libstdc++\|libgcc_s\|ld-linux-x86-64\)\.so' || true; } |
  sed 's/^/-l:/' | tr '\n' ' ')
# shellcheck disable=SC2086
echo 'int main() { return 0; }' | c++ -x c++ - -o "$tmp/empty_main" -Wl,-z,now -Wl,--no-as-needed $needed

printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %10s %10s %8s %s\n' work ours_ms peer_ms ratio "target (peer) [CPU ms ours / peer]"
report() {  # LABEL TARGET OURS_MEDIAN PEER_MEDIAN PEER_NAME [OURS_CPU PEER_CPU]
  printf '%-40s %10.2f %10.2f %8.3f %s' "$1" "$3" "$4" "$(echo "$3 / $4" | bc -l)" "$2 ($5)"
  if [ -n "${6:-}" ]; then printf ' [CPU %.2f / %.2f]' "$6" "$7"; fi
  printf '\n'
}
row() {  # LABEL TARGET PEER_NAME, with ours=(...) and peer=(...)
  local o p oc pc
  read -r o _ oc < <("$py" bench/time_runs.py "$runs" "${ours[@]}")
  read -r p _ pc < <("$py" bench/time_runs.py "$runs" "${peer[@]}")
  report "$1" "$2" "$o" "$p" "$3" "$oc" "$pc"
}
inner_row() {
  local o p
  read -r o _ < <("$py" bench/time_runs.py --inner "$runs" "${ours[@]}")
  read -r p _ < <("$py" bench/time_runs.py --inner "$runs" "${peer[@]}")
  report "$1" "$2" "$o" "$p" "$3"
}
cli=$bin/vistrel-cli

# ---- the rows ----------------------------------------------------------------------------
ours=("$cli" --version); peer=("$tmp/empty_main")
row "vistrel-cli --version" "<= 5 ms" "empty main, same libraries"

ours=("$cli" export --format csv --output "$tmp/o.csv"); peer=("$py" bench/peer_export.py "$bin/SCSI.dll" csv "$tmp/p.csv")
row "export --format csv" "<= 12 ms, ratio <= 0.1" "python ctypes + csv"

ours=("$cli" export --format xls --output "$tmp/o.xls"); peer=("$py" bench/xlwt_same_sheet.py "$tmp/p.xls")
row "export --format xls" "<= 15 ms" "xlwt, same cells"

ours=("$cli" export --format json --output "$tmp/o.json"); peer=("$py" bench/peer_export.py "$bin/SCSI.dll" json "$tmp/p.json")
row "export --format json" "<= 15 ms" "python ctypes + json.dump"

ours=("$py" bench/benchmark_ms.py "$bin/cli_bench" BM_WindowExport); peer=(env VISTREL_PRINT_MS=1 "$py" bench/xlwt_same_sheet.py "$tmp/p.xls")
inner_row "the window's export, in process" "<= 8 ms" "xlwt same sheet, in process"

# Peak memory of the JSON export, a tenth of the record and the whole: flat in the samples.
"$bin/loggersim" create "$SCSI_SIM_DIR/a.img" --type T --lang zh --serial 79000021 \
  --samples 3276 --note "冷库 3 号" >/dev/null
small=$(/usr/bin/time -f %M "$cli" export --format json --output "$tmp/s.json" 2>&1 >/dev/null | tail -1)
"$bin/loggersim" create "$SCSI_SIM_DIR/a.img" --type T --lang zh --serial 79000021 \
  --samples 32767 --note "冷库 3 号" >/dev/null
large=$(/usr/bin/time -f %M "$cli" export --format json --output "$tmp/s.json" 2>&1 >/dev/null | tail -1)
printf 'export --format json peak memory: %s kB at 3276 samples, %s kB at 32767\n' "$small" "$large"

# The PDF report beside the same report made with matplotlib and reportlab from the record's
# CSV (bench/pdf_peer.py; Debian's python3-matplotlib and python3-reportlab, which the setup
# does not install).
if "$py" -c 'import matplotlib, reportlab' 2>/dev/null; then
  "$cli" export --format csv --output "$tmp/rec.csv" --quiet
  ours=("$cli" export --format pdf --output "$tmp/o.pdf"); peer=("$py" bench/pdf_peer.py "$tmp/rec.csv" 8 2 "$tmp/p.pdf")
  row "PDF report, whole process" "<= 400 ms" "matplotlib graph + reportlab table"
else
  echo "PDF report: no peer (python3-matplotlib and python3-reportlab are needed)"
fi

# The window: one tick in process (offscreen, nothing changed since the last one), then the
# program as a user starts it on a display of its own (bench/window_compare.py): start to its
# mapped window and its idle CPU, beside the same dialog alone.
if [ -x "$bin/window_bench" ] && [ -x "$bin/window_peer" ]; then
  tick=$("$py" bench/benchmark_ms.py "$bin/window_bench" BM_TickUnchanged)
  printf '%-40s %10.3f %10s %8s %s\n' "one tick of the window, in process" "$tick" - - "<= 0.3 ms"
  "$py" bench/window_compare.py --build "$build" --runs "$runs"
fi
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
