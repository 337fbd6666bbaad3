#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the fuzz targets (tests/fuzz/) with libFuzzer, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer and coverage of the whole tree, for SECONDS each (default 60):
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. bash scripts/fuzz.sh 600 record args
# A crash leaves its input as build-fuzz/crash-TARGET-*; run the target on that file
# to repeat it. Needs clang and libclang-rt (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(record report args settings)
jobs="${VISTREL_JOBS:-4}"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVISTREL_SANITIZE=ON \
  -DVISTREL_BENCH=OFF -DVISTREL_WERROR=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"
for t in "${targets[@]}"; do
  echo "== fuzz_$t for $seconds s"
  build-fuzz/bin/"fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/crash-$t-"
done
