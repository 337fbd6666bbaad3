#!/usr/bin/env bash
# Runs the README's test command as a new user meets it: inside a fresh minimal Debian 12 root
# (mmdebstrap --variant=apt bookworm, this machine's apt sources), on a clean clone of the
# commit checked out here, so that a package scripts/setup.sh forgets to install fails the run.
#   bash scripts/fresh-root-test.sh          (as root; exit status: that of scripts/test.sh)
# VISTREL_JOBS and CI are passed through. The root lives in a folder made with mktemp -d under
# VISTREL_FRESH_ROOT_BASE (default /var/tmp); every mount is undone and the folder removed on
# every exit path. Packages the root downloads are kept in this machine's apt cache for the next
# run, and the cache's packages are offered to the root (apt checks each against its index).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
cache=/var/cache/apt/archives
start=$EPOCHSECONDS
phase() { printf '== fresh root [%d:%02d] %s\n' $(((EPOCHSECONDS - start) / 60)) $(((EPOCHSECONDS - start) % 60)) "$*"; }

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root-test: needs root (mmdebstrap, mount and chroot)" >&2
  exit 2
fi
if ! command -v mmdebstrap >/dev/null; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
fi

base=${VISTREL_FRESH_ROOT_BASE:-/var/tmp}
# The packages (about 1.5 GB unpacked) and two build trees.
need_kb=$((12 * 1024 * 1024))
free_kb=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "fresh-root-test: $base has $((free_kb / 1024)) MB free, $((need_kb / 1024)) MB needed" >&2
  exit 2
fi

work=$(mktemp -d "$base/vistrel-fresh-root.XXXXXX")
root=$work/root
mounted=()

# Every process whose root is the fresh root (test servers, Xvfb, a build cut short).
Inside() {
  local p
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then echo "${p#/proc/}"; fi
  done
}

Cleanup() {
  local status=$? i pids
  trap '' INT TERM
  pids=$(Inside)
  if [ -n "$pids" ]; then
    kill -TERM $pids 2>/dev/null || true
    for i in 1 2 3 4 5 6 7 8 9 10; do
      pids=$(Inside)
      [ -z "$pids" ] && break
      sleep 0.5
    done
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
    sleep 0.2
  fi
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  # Keep what the root downloaded for the next run.
  if [ -d "$root/var/cache/apt/archives" ] && [ -w "$cache" ]; then
    for i in "$root"/var/cache/apt/archives/*.deb; do
      [ -e "$i" ] && [ ! -e "$cache/${i##*/}" ] && { ln "$i" "$cache/" 2>/dev/null || cp "$i" "$cache/"; }
    done
  fi
  if findmnt -rn -o TARGET | awk -v r="$root" 'index($0, r) == 1 { found = 1 } END { exit !found }'; then
    echo "fresh-root-test: something is still mounted under $root; left in place" >&2
    findmnt -rn -o TARGET | grep -F "$root" >&2 || true
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap Cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# This machine's apt sources, in either format, as apt reads them.
sources=()
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -f "$f" ] && grep -q '^[^#[:space:]]' "$f"; then sources+=("$f"); fi
done
[ ${#sources[@]} -gt 0 ] || { echo "fresh-root-test: no apt sources on this machine" >&2; exit 2; }

phase "making a minimal Debian 12 root in $root from ${sources[*]}"
mmdebstrap --quiet --variant=apt bookworm "$root" "${sources[@]}"

phase "cloning $commit"
git clone --quiet --no-checkout "$repo" "$root/root/vistrel"
git -C "$root/root/vistrel" cat-file -e "$commit^{commit}" 2>/dev/null ||
  git -C "$root/root/vistrel" fetch --quiet "$repo" "$commit"
git -C "$root/root/vistrel" checkout --quiet --detach "$commit"

cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# A root has no init system: package scripts must not start services (a PostgreSQL server on
# this machine's port 5432, for one). The tests start the servers they need themselves.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# Offer this machine's cached packages (hard links when on one file system).
cp -al "$cache"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null ||
  cp "$cache"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true

Mount() {
  mount "$@"
  mounted+=("${*: -1}")
}
Mount -t proc proc "$root/proc"
Mount -t sysfs sysfs "$root/sys"
Mount --bind /dev "$root/dev"
Mount --bind /dev/pts "$root/dev/pts"
Mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"

env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM="${TERM:-dumb}")
[ -n "${VISTREL_JOBS:-}" ] && env+=(VISTREL_JOBS="$VISTREL_JOBS")
[ -n "${CI:-}" ] && env+=(CI="$CI")

# Each line of the run with the time since this script started, to show where the time goes.
Stamp() {
  local line
  while IFS= read -r line; do
    printf '[%d:%02d] %s\n' $(((EPOCHSECONDS - start) / 60)) $(((EPOCHSECONDS - start) % 60)) "$line"
  done
}

phase "running bash scripts/test.sh inside"
set +e
env -i "${env[@]}" chroot "$root" /bin/bash -c 'cd /root/vistrel && exec bash scripts/test.sh' > >(Stamp) 2>&1 &
wait $!
status=$?
set -e
phase "scripts/test.sh exited with $status"
exit "$status"
