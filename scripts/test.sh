#!/usr/bin/env bash
# Sets the machine up, builds, and runs every test twice: a plain build, then one under
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/build.sh build-asan -DVISTREL_SANITIZE=ON -DVISTREL_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j"$jobs")
