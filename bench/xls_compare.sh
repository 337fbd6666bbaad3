#!/usr/bin/env bash
# Times our .xls writer against python3-xlwt writing the same sheet (the export's largest:
# 32767 samples + 15 rows, 4 columns of text), side by side in one run, whole processes.
# Reports the best and median wall time of each, the ratio, the file sizes and our peak
# resident memory, and checks with xlrd that both files hold the same cells.
#
#   bash bench/xls_compare.sh [BUILD_DIR] [RUNS]     (defaults: build, 7)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-7}
ours=$build/bin/xls_bench_write
[ -x "$ours" ] || { echo "no $ours: build the tree first (bash scripts/build.sh $build)" >&2; exit 1; }

# Debian's python3 carries python3-xlwt and python3-xlrd; another python3 on PATH may not.
py=/usr/bin/python3
"$py" -c 'import xlwt, xlrd' 2>/dev/null || py=python3
"$py" -c 'import xlwt, xlrd' || { echo "python3-xlwt and python3-xlrd are needed (scripts/setup.sh)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (Debian package time)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# run LABEL OUT COMMAND...: one timed run; appends "milliseconds peak_kB" to $tmp/LABEL
run() {
  local label=$1; shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$tmp/$label.rss" "$@" >/dev/null
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(cat "$tmp/$label.rss")" >> "$tmp/$label"
}

for ((i = 0; i < runs; i++)); do
  run ours "$ours" "$tmp/ours.xls"
  run dispatch "$ours" "$tmp/dispatch.xls" --dispatch
  run xlwt "$py" bench/xlwt_same_sheet.py "$tmp/xlwt.xls"
done

# stats LABEL: best and median in ms (one decimal), largest peak RSS in kB
stats() {
  sort -n "$tmp/$1" | awk '{ t[NR] = $1; if ($2 > m) m = $2 }
    END { printf "%.1f %.1f %d\n", t[1] / 1000, t[int((NR + 1) / 2)] / 1000, m }'
}
read -r ours_best ours_median ours_rss < <(stats ours)
read -r disp_best disp_median disp_rss < <(stats dispatch)
read -r xlwt_best xlwt_median xlwt_rss < <(stats xlwt)
ours_size=$(stat -c %s "$tmp/ours.xls")
disp_size=$(stat -c %s "$tmp/dispatch.xls")
xlwt_size=$(stat -c %s "$tmp/xlwt.xls")

same=$("$py" - "$tmp/ours.xls" "$tmp/dispatch.xls" "$tmp/xlwt.xls" <<'EOF'
import sys, xlrd
def cells(path):
    s = xlrd.open_workbook(path).sheet_by_index(0)
    return [[s.cell_value(r, c) for c in range(s.ncols)] for r in range(s.nrows)]
a, b, c = (cells(p) for p in sys.argv[1:])
print(f"rows 1-{len(a)} filled (row {len(a) + 1} of the range empty) x {len(a[0])} columns, "
      f"identical in all three files: {a == b == c}")
EOF
)

echo "sheet: $same ($runs runs each, whole process)"
printf '%-26s %10s %10s %12s %12s\n' writer best_ms median_ms file_bytes peak_rss_kB
printf '%-26s %10s %10s %12s %12s\n' "ours (xls_bench_write)" "$ours_best" "$ours_median" "$ours_size" "$ours_rss"
printf '%-26s %10s %10s %12s %12s\n' "ours through dispatch" "$disp_best" "$disp_median" "$disp_size" "$disp_rss"
printf '%-26s %10s %10s %12s %12s\n' "python3-xlwt" "$xlwt_best" "$xlwt_median" "$xlwt_size" "$xlwt_rss"
awk -v o="$ours_best" -v d="$disp_best" -v x="$xlwt_best" -v r="$ours_rss" -v s="$ours_size" 'BEGIN {
  printf "xlwt / ours: %.1fx (best), through dispatch %.1fx; target at least 10x\n", x / o, x / d
  printf "our peak RSS / file size: %.2f; target under 2\n", r * 1024 / s }'
