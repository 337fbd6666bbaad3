#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs a built package as a new machine meets it: in a fresh minimal Debian 12 root
# (mmdebstrap --variant=apt bookworm, this machine's apt sources), `apt-get install ./DEB`
# without recommends must resolve by itself; then an ordinary user and root each plug in a
# simulated logger, export a workbook and a report, list the archive and run the window until a
# SIGTERM closes it, each with their own files (folders 0700, the archive 0600, the settings
# written whole) and nothing written beside the programs; remove keeps only the configuration
# file, purge leaves nothing.
#   bash scripts/fresh-install-test.sh ../vistrel_<version>_amd64.deb     (as root)
# The root lives in a folder made with mktemp -d under /var/tmp, mounted in a mount namespace of
# its own, and is removed on every exit path.
set -euo pipefail

deb=$(realpath "$1")
[ "$(id -u)" -eq 0 ] || { echo "fresh-install-test: needs root (mmdebstrap, chroot)" >&2; exit 2; }
[ -f "$deb" ] || { echo "fresh-install-test: no $deb" >&2; exit 2; }

work=$(mktemp -d /var/tmp/vistrel-fresh-install.XXXXXX)
root=$work/root
Cleanup() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  rm -rf "$work"
}
trap Cleanup EXIT

echo "== a fresh Debian 12 root"
mmdebstrap --quiet --variant=apt bookworm "$root" >"$work/mmdebstrap.log" 2>&1 ||
  { cat "$work/mmdebstrap.log"; exit 1; }
cp "$deb" "$root/tmp/"

cat >"$root/tmp/check.sh" <<'CHECK'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
echo "== apt-get install --no-install-recommends ./$(basename /tmp/vistrel_*.deb)"
apt-get install -y -qq --no-install-recommends /tmp/vistrel_*.deb >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log; fail "the package does not install"; }
ls -A /usr/lib/vistrel >/tmp/beside.txt
useradd -m ann
for user in ann root; do
  home=$(getent passwd "$user" | cut -d: -f6)
  echo "== as $user ($home)"
  # setpriv executes the program itself (no process in between), so a signal reaches it.
  As() { setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- env -i HOME="$home" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen "$@"; }
  As loggersim create "$home/th.img" --type TH --lang zh --serial 20230001 --samples 40 >/dev/null
  As loggersim plug "$home/th.img" >/dev/null
  As vistrel-cli export
  As vistrel-cli export --format pdf
  As vistrel-cli archive list
  # The window itself in the background (not a subshell around it), so that $! is its pid.
  setpriv --reuid="$user" --regid="$(id -g "$user")" --init-groups -- env -i HOME="$home" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen vistrel >/tmp/window.log 2>&1 &
  window=$!
  # Up once the device library is mapped; a signal before that is kept for the window too.
  for _ in $(seq 300); do
    grep -q SCSI.dll "/proc/$window/maps" 2>/dev/null && break
    sleep 0.1
  done
  sleep 1
  kill -TERM "$window"
  wait "$window" || fail "the window ended with status $? on SIGTERM"
  for file in Documents/Vistrel/20230001.xls Documents/Vistrel/20230001.pdf \
      .local/share/vistrel/loggers/th.img; do
    [ -f "$home/$file" ] || fail "no $home/$file"
  done
  for entry in ".config/vistrel 700" ".local/share/vistrel 700" ".local/share/vistrel/loggers 700" \
      ".local/share/vistrel/archive.sqlite3 600"; do
    set -- $entry
    [ "$(stat -c %a "$home/$1")" = "$2" ] || fail "$home/$1 has mode $(stat -c %a "$home/$1")"
  done
  keys=$(grep -c '=' "$home/.config/vistrel/QuendalVistrel.ini")
  [ "$keys" -eq 10 ] || fail "the window's settings file holds $keys keys, not 10"
  [ "$(stat -c %U "$home/.local/share/vistrel/archive.sqlite3")" = "$user" ] || fail "owner"
done
ls -A /usr/lib/vistrel | diff /tmp/beside.txt - || fail "files appeared beside the programs"
echo "== remove, purge"
apt-get remove -y -qq vistrel >/dev/null 2>&1
[ -f /etc/vistrel/QuendalVistrel.ini ] || fail "remove took the configuration file"
[ ! -e /usr/lib/vistrel ] || fail "remove left /usr/lib/vistrel"
apt-get purge -y vistrel >/tmp/purge.log 2>&1
! grep -i 'not empty\|warning' /tmp/purge.log || fail "purge warned"
for path in /usr/lib/vistrel /etc/vistrel /usr/share/doc/vistrel; do
  [ ! -e "$path" ] || fail "purge left $path"
done
dpkg-query -W vistrel >/dev/null 2>&1 && fail "dpkg still knows the package"
echo "fresh install: passed"
CHECK

echo "== in the root"
unshare --mount --propagation private bash -c '
  set -e
  mount -t proc proc "$1/proc"
  mount --rbind /dev "$1/dev"
  mount --rbind /sys "$1/sys"
  cp /etc/resolv.conf "$1/etc/resolv.conf"
  chroot "$1" bash /tmp/check.sh' fresh-install "$root"
