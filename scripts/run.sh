#!/usr/bin/env bash
# Sets the machine up, builds, plugs in a simulated logger and starts the program.
#   bash scripts/run.sh            a Chinese temperature/humidity logger with a recording
#   LOGGER_LANG=en bash scripts/run.sh   the same logger in English
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vistrel scsi_sim loggersim

bin=build/bin
img=$(mktemp -d)/demo.img
"$bin/loggersim" create "$img" --type TH --lang "${LOGGER_LANG:-zh}" --serial 20230001 \
    --interval 600 --samples 1440 --note "冷库 3 号"
"$bin/loggersim" plug "$img"
echo "A simulated logger is plugged in ($bin/loggers/demo.img); 'loggersim unplug demo.img' takes it out."

if [ -x "$bin/vistrel" ]; then
  exec "$bin/vistrel"
fi
"$bin/loggersim" show "$bin/loggers/demo.img"
