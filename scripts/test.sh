#!/usr/bin/env bash
# Sets the machine up, checks the format, builds, and runs every test twice: a plain build,
# then one under AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the
# run. Both builds treat warnings as errors (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Every .cpp and .h of the tree (tracked or new, not ignored) in the checked-in .clang-format.
git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' |
  xargs -0 clang-format --dry-run -Werror

export QT_QPA_PLATFORM=offscreen
jobs=${VISTREL_JOBS:-$(nproc)}

bash scripts/build.sh build
(cd build && ctest --output-on-failure -j"$jobs")

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash scripts/build.sh build-asan -DVISTREL_SANITIZE=ON -DVISTREL_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j"$jobs")
