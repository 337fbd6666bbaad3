#!/usr/bin/env bash
# Configures and builds one tree with warnings as errors:
#   scripts/build.sh DIR [extra cmake arguments]
# VISTREL_JOBS limits the parallel jobs (default: every core).
set -euo pipefail
dir=$1; shift
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVISTREL_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"${VISTREL_JOBS:-$(nproc)}"
