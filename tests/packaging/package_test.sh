#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a copy of this source tree as Debian builds it
# (dpkg-buildpackage, the tests left out), checks it (name, contents, dependencies, hardening,
# the configuration file, the manual pages, lintian, the desktop entry, the metainfo), unpacks
# it into a throwaway root with dpkg -x and runs the installed programs there as an
# unprivileged user with a temporary HOME: as nobody (through setpriv) when run as root, else
# as the caller with the unpacked tree made read-only.
#   package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
source_dir=$1
build=$2
version=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- The package -------------------------------------------------------------------------
# The source as a clone has it (tracked and new files, nothing ignored such as build trees),
# built by a builder whose HOME differs from this build's: the manual pages must not tell.
# The packages are compressed quickly (gzip -1): the test reads them once.
mkdir -p "$work/src" "$work/builder-home"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    (cd "$source_dir" && xargs -0 cp --parents -t "$work/src" -- 2>/dev/null || true)
else
  tar -C "$source_dir" --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$work/src" -xf -
fi
[ -f "$work/src/debian/rules" ] || fail "the copy of the source has no debian/rules"
(cd "$work/src" &&
  HOME="$work/builder-home" DEB_BUILD_OPTIONS="nocheck parallel=${VISTREL_JOBS:-4}" \
    DPKG_DEB_COMPRESSOR_TYPE=gzip DPKG_DEB_COMPRESSOR_LEVEL=1 \
    dpkg-buildpackage -us -uc -b -Pnocheck) >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed"; }
arch=$(dpkg --print-architecture)
deb="$work/vistrel_${version}_${arch}.deb"
dbgsym="$work/vistrel-dbgsym_${version}_${arch}.deb"
changes="$work/vistrel_${version}_${arch}.changes"
for file in "$deb" "$dbgsym" "$changes"; do
  [ -f "$file" ] || { ls "$work"; fail "no $file"; }
done

contents=$(dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }')
for path in ./usr/lib/vistrel/vistrel ./usr/lib/vistrel/vistrel-cli ./usr/lib/vistrel/SCSI.dll \
    ./usr/lib/vistrel/vistrel-report.so ./usr/lib/vistrel/vistrel-server.so ./usr/lib/vistrel/vistrel-serve.so ./usr/lib/vistrel/loggersim "./usr/bin/vistrel -> ../lib/vistrel/vistrel" \
    "./usr/bin/vistrel-cli -> ../lib/vistrel/vistrel-cli" "./usr/bin/loggersim -> ../lib/vistrel/loggersim" \
    ./usr/share/applications/io.github.vistrel.Vistrel.desktop \
    ./usr/share/icons/hicolor/scalable/apps/vistrel.svg \
    ./usr/share/icons/hicolor/16x16/apps/vistrel.png ./usr/share/icons/hicolor/256x256/apps/vistrel.png \
    ./usr/share/metainfo/io.github.vistrel.Vistrel.metainfo.xml ./usr/share/man/man1/vistrel.1.gz \
    ./usr/share/man/man1/loggersim.1.gz ./usr/share/man/man1/vistrel-cli.1.gz \
    ./usr/share/doc/vistrel/copyright ./usr/share/doc/vistrel/changelog.gz \
    ./usr/share/bash-completion/completions/vistrel-cli ./etc/vistrel/QuendalVistrel.ini \
    ./usr/lib/systemd/user/vistrel-watch.service ./usr/share/doc/vistrel/examples/watch.conf; do
  grep -qxF -- "$path" <<<"$contents" || { echo "$contents"; fail "the package lacks $path"; }
done
# The notices of the libraries compiled in (compressed when long, as the documents are).
for notice in libcli11-dev nlohmann-json3-dev libtomlplusplus-dev nettle-dev libsodium-dev; do
  grep -qx "\./usr/share/doc/vistrel/notices/$notice\(\.gz\)\?" <<<"$contents" ||
    fail "the package lacks the notice of $notice"
done
if grep -q '^\./usr/lib/vistrel/.*\.\(ini\|xls\)$\|/loggers/' <<<"$contents"; then
  fail "the package carries files the program writes"
fi

# Control: dependencies (the libraries, the platform plugins, a font with Chinese characters),
# the settings defaults as the one configuration file, no maintainer scripts, and an
# Installed-Size within a few KiB of what the files take.
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libstdc++6 qt6-qpa-plugins 'fonts-wqy-microhei | fonts-noto-cjk'; do
  grep -qF "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = /etc/vistrel/QuendalVistrel.ini ] ||
  fail "conffiles: $(cat "$work/control/conffiles")"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script"
done
dpkg -x "$deb" "$work/sized"
# As dpkg counts: each file's size in KiB rounded up, 1 for every other entry.
real_kib=$(find "$work/sized" -mindepth 1 -printf '%y %s\n' |
  awk '{ n += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print n }')
declared_kib=$(dpkg-deb -f "$deb" Installed-Size)
[ $((declared_kib - real_kib)) -le 16 ] && [ $((real_kib - declared_kib)) -le 16 ] ||
  fail "Installed-Size $declared_kib KiB, the files take $real_kib KiB"

# Debian's hardening: the stack protector and the checked functions of _FORTIFY_SOURCE are in
# use, and the debug symbols are in the -dbgsym package.
imports=$(readelf --dyn-syms -W "$work/sized/usr/lib/vistrel/vistrel-cli")
grep -q '__stack_chk_fail' <<<"$imports" || fail "vistrel-cli was built without the stack protector"
grep -q '__[a-z]*_chk@' <<<"$imports" || fail "vistrel-cli was built without _FORTIFY_SOURCE"
debug_files=$(dpkg-deb -c "$dbgsym" | grep -c '/usr/lib/debug/.build-id/.*\.debug$' || true)
[ "$debug_files" -ge 4 ] || fail "the -dbgsym package holds $debug_files debug files, not 4"

# Errors and warnings fail, pedantic tags included; what is left is shown.
lintian --pedantic --fail-on error,warning --tag-display-limit 0 "$changes" \
  >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
cat "$work/lintian.log"

# The manual pages: the same bytes as this build tree's (another folder, another HOME, other
# flags), no path of a build machine, and every section a reader looks for.
for page in vistrel vistrel-cli loggersim; do
  cmp "$work/sized/usr/share/man/man1/$page.1.gz" "$build/packaging/man/$page.1.gz" ||
    fail "the manual page of $page differs between two builds"
done
if zcat "$work/sized/usr/share/man/man1/"*.gz | grep -n "/root\|/home/\|/tmp/\|$source_dir\|$build"; then
  fail "a manual page names a path of the build machine"
fi
# ---- Installed, removed and purged by dpkg in a root of its own ---------------------------
# Remove keeps the configuration file alone; purge leaves nothing of the package.
dpkg_root="$work/dpkg-root"
mkdir -p "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/lib/dpkg/info"
touch "$dpkg_root/var/lib/dpkg/status"
in_root() { dpkg --root="$dpkg_root" --force-script-chrootless --force-not-root "$@"; }
in_root --force-depends -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
in_root --remove vistrel >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --remove"; }
left=$(cd "$dpkg_root" && find . -mindepth 1 -type f -not -path './var/lib/dpkg/*')
[ "$left" = ./etc/vistrel/QuendalVistrel.ini ] || fail "after remove, left: $left"
in_root --purge vistrel >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge"; }
left=$(cd "$dpkg_root" && find . -mindepth 1 -not -path './var*')
[ -z "$left" ] || { cat "$work/dpkg.log"; fail "after purge, left: $left"; }
grep -i 'not empty' "$work/dpkg.log" && fail "dpkg could not remove a folder"

# ---- Unpacked into a throwaway root ------------------------------------------------------
root="$work/root"
dpkg -x "$deb" "$root"
chmod 755 "$work" "$root"
desktop-file-validate "$root/usr/share/applications/io.github.vistrel.Vistrel.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.vistrel.Vistrel.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli validate"; }
page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/loggersim.1.gz" 2>/dev/null | tr -s ' ')
grep -q 'loggersim create FILE' <<<"$page" || fail "the manual page of loggersim lacks its usage"
page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/vistrel-cli.1.gz" 2>/dev/null | tr -s ' ')
for text in SYNOPSIS 'vistrel-cli export [OPTIONS]' '--format' 'archive list' 'archive serve-check' \
    'EXIT STATUS' ENVIRONMENT SCSI_SIM_DIR XDG_DATA_HOME FILES EXAMPLES \
    '$XDG_DATA_HOME/vistrel/archive.sqlite3' '~/.local/share/vistrel/archive.sqlite3'; do
  grep -qF -- "$text" <<<"$page" || fail "the manual page of vistrel-cli lacks '$text'"
done

home="$work/home"
mkdir -p "$home"
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$home"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
  chmod -R a-w "$root"
  as_user=()
fi
run() {
  "${as_user[@]}" env -i HOME="$home" PATH="$root/usr/bin:/usr/bin:/bin" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen "$@"
}

# A simulated logger: the folder beside the library is not writable, so it goes to the user's
# data folder.
run loggersim create "$home/th.img" --type TH --lang zh --serial 20230001 --samples 30 \
  >/dev/null || fail "loggersim create"
run loggersim plug "$home/th.img" >/dev/null || fail "loggersim plug"
[ -f "$home/.local/share/vistrel/loggers/th.img" ] ||
  fail "the logger was not plugged into ~/.local/share/vistrel/loggers"
[ ! -e "$root/usr/lib/vistrel/loggers" ] || fail "loggers/ appeared beside the library"
# The program's own folders are the user's alone, whichever program makes them.
mode_of() { stat -c %a "$1"; }
for dir in "$home/.local/share/vistrel" "$home/.local/share/vistrel/loggers"; do
  [ "$(mode_of "$dir")" = 700 ] || fail "$dir has mode $(mode_of "$dir"), not 700"
done

# The installed command line: its version, and an export through the installed device library,
# whose workbook lands in the documents folder because the program's folder is not writable.
version_line=$(run vistrel-cli --version) || fail "vistrel-cli --version"
[ "$version_line" = "vistrel-cli $version" ] || fail "vistrel-cli --version says '$version_line'"
run vistrel-cli export >"$work/export.log" 2>&1 || { cat "$work/export.log"; fail "vistrel-cli export"; }
[ "$(mode_of "$home/.local/share/vistrel/archive.sqlite3")" = 600 ] ||
  fail "the archive has mode $(mode_of "$home/.local/share/vistrel/archive.sqlite3"), not 600"
workbook="$home/Documents/Vistrel/20230001.xls"
[ -f "$workbook" ] || { cat "$work/export.log"; find "$home" >&2; fail "no $workbook"; }
[ ! -e "$root/usr/lib/vistrel/20230001.xls" ] || fail "a workbook appeared beside the program"
# Read back with an independent reader: the cells and a width for each column.
/usr/bin/python3 - "$workbook" <<'PY' || fail "the exported workbook does not read back"
import sys, xlrd
sheet = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0)
assert sheet.cell_value(1, 3) == "TH 20230001", sheet.cell_value(1, 3)
assert sheet.nrows == 14 + 30, sheet.nrows
assert sorted(sheet.colinfo_map) == [0, 1, 2, 3], sorted(sheet.colinfo_map)
time_text = sheet.cell_value(14, 1)
assert sheet.colinfo_map[1].width >= (len(time_text) + 1) * 256, sheet.colinfo_map[1].width
PY

# ---- Root runs the installed program as every user does ----------------------------------
# Under a system prefix root could write beside the program, yet its files go to its own
# folders. The unpacked programs are lent to /opt/vistrel in a mount namespace of this test's
# own (a tmpfs over /opt there), so nothing outside the test's folder is written.
if [ "$(id -u)" -eq 0 ] && command -v mount >/dev/null &&
    unshare --mount --propagation private true 2>/dev/null; then
  root_home="$work/root-home"
  mkdir -p "$root_home"
  cp "$home/th.img" "$work/th.img"
  unshare --mount --propagation private env -i HOME="$root_home" PATH=/usr/bin:/bin \
    LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen ROOT_TREE="$root" IMAGE="$work/th.img" bash -c '
      set -e
      mount -t tmpfs -o mode=755 vistrel-test /opt
      mkdir /opt/vistrel
      mount --bind "$ROOT_TREE/usr/lib/vistrel" /opt/vistrel
      /opt/vistrel/loggersim plug "$IMAGE" >/dev/null
      /opt/vistrel/vistrel-cli export >/dev/null
      /opt/vistrel/vistrel-cli export --format pdf >/dev/null
      ls -A /opt/vistrel >"$HOME/beside.txt"' >"$work/root.log" 2>&1 ||
    { cat "$work/root.log"; fail "the programs under /opt did not run as root"; }
  [ -f "$root_home/Documents/Vistrel/20230001.xls" ] && [ -f "$root_home/Documents/Vistrel/20230001.pdf" ] ||
    { find "$root_home" >&2; fail "root's workbook and report are not in its documents folder"; }
  [ -f "$root_home/.local/share/vistrel/loggers/th.img" ] || fail "root's logger is not in its data folder"
  [ "$(sort "$root_home/beside.txt" | tr '\n' ' ')" = "SCSI.dll loggersim vistrel vistrel-cli vistrel-report.so vistrel-serve.so vistrel-server.so " ] ||
    fail "root wrote beside the programs: $(cat "$root_home/beside.txt")"
fi
echo "package test: passed"
