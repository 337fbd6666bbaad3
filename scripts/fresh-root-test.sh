#!/usr/bin/env bash
# Runs the README's test command as a new user meets it: inside a fresh minimal Debian 12 root
# (mmdebstrap --variant=apt bookworm, this machine's apt sources), on a clean clone of the
# commit checked out here, so that a package scripts/setup.sh forgets to install fails the run.
#   bash scripts/fresh-root-test.sh          (as root; exit status: that of scripts/test.sh)
# VISTREL_JOBS and CI are passed through. The root lives in a folder made with mktemp -d under
# VISTREL_FRESH_ROOT_BASE (default /var/tmp); every mount is undone and the folder removed on
# every exit path. Packages the root downloads are kept in this machine's apt cache for the next
# run, and the cache's packages are offered to the root (apt checks each against its index);
# compiled objects are kept by ccache in /var/cache/vistrel-fresh-root/ccache.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
cache=/var/cache/apt/archives
ccache=/var/cache/vistrel-fresh-root/ccache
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

exec 8>&1 9>&2
work=$(mktemp -d "$base/vistrel-fresh-root.XXXXXX")
root=$work/root
child=""
# Runs a long step in the background, in a process group of its own, so that INT and TERM are
# acted on at once and end all of it.
Step() {
  local rc=0
  setsid "$@" 8>&- 9>&- &
  child=$!
  wait "$child" || rc=$?
  child=""
  return "$rc"
}

# Every process whose root is the fresh root (test servers, Xvfb, a build cut short).
Inside() {
  local p
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ]; then echo "${p#/proc/}"; fi
  done
}

# Whether the step still runs (an ended one stays a zombie until waited for).
Running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ "${state:0:1}" != Z ]
}

# Mount points under the root, the last mounted first.
MountsInside() {
  findmnt -rn -o TARGET | tac | awk -v r="$root/" 'index($0, r) == 1'
}

Cleanup() {
  local status=$? i pids m
  trap '' INT TERM PIPE
  # Back to the script's own output: a signal may have come while it went through Stamp.
  exec >&8 2>&9
  phase "cleaning up"
  # The step cut short (mmdebstrap, or the run), then whatever still runs in the root: asked
  # to end, then killed after 15 s.
  if [ -n "$child" ]; then kill -TERM -- "-$child" 2>/dev/null || true; fi
  pids=$(Inside)
  if [ -n "$pids" ]; then kill -TERM $pids 2>/dev/null || true; fi
  for ((i = 0; i < 30; i++)); do
    pids=$(Inside)
    if [ -z "$pids" ] && { [ -z "$child" ] || ! Running "$child"; }; then break; fi
    sleep 0.5
  done
  if [ -n "$child" ]; then kill -KILL -- "-$child" 2>/dev/null || true; fi
  pids=$(Inside)
  if [ -n "$pids" ]; then kill -KILL $pids 2>/dev/null || true; fi
  if [ -n "$child" ]; then wait "$child" 2>/dev/null || true; fi
  # Ours and any mmdebstrap left behind, lazily when busy.
  for m in $(MountsInside); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  # Keep what the root downloaded for the next run.
  if [ -d "$root/var/cache/apt/archives" ] && [ -w "$cache" ]; then
    for i in "$root"/var/cache/apt/archives/*.deb; do
      [ -e "$i" ] && [ ! -e "$cache/${i##*/}" ] && { ln "$i" "$cache/" 2>/dev/null || cp "$i" "$cache/"; }
    done
  fi
  if [ -n "$(MountsInside)" ]; then
    echo "fresh-root-test: still mounted under $root, so it is left in place:" >&2
    MountsInside >&2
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
# ccache only speeds the compiler up, from one run to the next: a missing header or package
# still fails the configure or the compile.
Step mmdebstrap --quiet --variant=apt --include=ccache bookworm "$root" "${sources[@]}"

phase "cloning $commit"
# The clone lives where every user may reach it: tests run programs as nobody from the tree.
git clone --quiet --no-checkout "$repo" "$root/srv/vistrel"
git -C "$root/srv/vistrel" cat-file -e "$commit^{commit}" 2>/dev/null ||
  git -C "$root/srv/vistrel" fetch --quiet "$repo" "$commit"
git -C "$root/srv/vistrel" checkout --quiet --detach "$commit"

cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# A root has no init system: package scripts must not start services (a PostgreSQL server on
# this machine's port 5432, for one). The tests start the servers they need themselves.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
# Offer this machine's cached packages (hard links when on one file system).
cp -al "$cache"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null ||
  cp "$cache"/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
mkdir -p "$ccache" "$root/var/cache/ccache"
mount --bind "$ccache" "$root/var/cache/ccache"

env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM="${TERM:-dumb}"
  CCACHE_DIR=/var/cache/ccache CCACHE_MAXSIZE=8G CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)
[ -n "${VISTREL_JOBS:-}" ] && env+=(VISTREL_JOBS="$VISTREL_JOBS")
[ -n "${CI:-}" ] && env+=(CI="$CI")

# Each line of the run with the time since this script started, to show where the time goes.
Stamp() {
  local line
  # Ctrl-C reaches this too; it ends with the run's output instead.
  trap '' INT
  while IFS= read -r line; do
    printf '[%d:%02d] %s\n' $(((EPOCHSECONDS - start) / 60)) $(((EPOCHSECONDS - start) % 60)) "$line"
  done
}

phase "running bash scripts/test.sh inside"
set +e
Step env -i "${env[@]}" chroot "$root" /bin/bash -c 'cd /srv/vistrel && exec bash scripts/test.sh' > >(Stamp) 2>&1
status=$?
set -e
phase "scripts/test.sh exited with $status"
exit "$status"
