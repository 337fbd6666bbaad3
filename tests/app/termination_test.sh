#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window ends on SIGTERM and SIGHUP as its close button ends it: a copy of the program in a
# folder of its own (portable, so its settings file lies beside it) runs with a simulated logger
# until it has loaded the device library, gets the signal, and must exit by itself with status
# 0 having written the settings file once, whole: every key of the close, the values it read
# kept, and no temporary file left beside it.
#   termination_test.sh BIN_DIR
set -euo pipefail
bin=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/program" "$work/loggers" "$work/home"
cp "$bin/vistrel" "$bin/SCSI.dll" "$work/program/"
export SCSI_SIM_DIR="$work/loggers" HOME="$work/home" XDG_DATA_HOME="$work/home/data" \
  XDG_CONFIG_HOME="$work/home/config" QT_QPA_PLATFORM=offscreen
"$bin/loggersim" create "$work/th.img" --type TH --lang en --serial 20230001 --samples 10 >/dev/null
"$bin/loggersim" plug "$work/th.img" >/dev/null

settings="$work/program/QuendalVistrel.ini"
for signal in TERM HUP; do
  printf '[Setting]\r\nDelay=7\r\nTimeZone=0\r\n' >"$settings"
  "$work/program/vistrel" >"$work/out.log" 2>&1 &
  pid=$!
  # Up once the device library is mapped, and the first read of the logger done.
  for _ in $(seq 100); do
    grep -q 'SCSI.dll' "/proc/$pid/maps" 2>/dev/null && break
    sleep 0.1
  done
  grep -q 'SCSI.dll' "/proc/$pid/maps" || fail "the window did not load its device library"
  sleep 1
  kill -"$signal" "$pid"
  status=0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || { cat "$work/out.log"; fail "SIG$signal: exit status $status"; }
  text=$(tr -d '\r' <"$settings")
  for key in Delay=7 TimeZone=0 Unit= HighH= HighT= LowH= LowT= Hours= Minutes= Seconds=; do
    grep -q "^$key" <<<"$text" || fail "SIG$signal: the settings file lacks $key: $text"
  done
  [ "$(grep -c '^\[Setting\]' <<<"$text")" -eq 1 ] || fail "SIG$signal: two sections: $text"
  [ "$(ls -A "$work/program" | tr '\n' ' ')" = "QuendalVistrel.ini SCSI.dll vistrel " ] ||
    fail "SIG$signal: left beside the program: $(ls -A "$work/program")"
done
echo "termination test: passed"
