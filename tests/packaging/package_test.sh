#!/usr/bin/env bash
# Builds the Debian package from this build tree, checks it (name, contents, dependencies,
# lintian, the desktop entry, the metainfo), unpacks it into a throwaway root with dpkg -x and
# runs the installed programs there as an unprivileged user with a temporary HOME: as nobody
# (through setpriv) when run as root, else as the caller with the unpacked tree made read-only.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2

fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- The package -------------------------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$work/out/vistrel_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $deb"; }

contents=$(dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }')
for path in ./usr/lib/vistrel/vistrel ./usr/lib/vistrel/vistrel-cli ./usr/lib/vistrel/SCSI.dll \
    ./usr/lib/vistrel/loggersim "./usr/bin/vistrel -> ../lib/vistrel/vistrel" \
    "./usr/bin/vistrel-cli -> ../lib/vistrel/vistrel-cli" "./usr/bin/loggersim -> ../lib/vistrel/loggersim" \
    ./usr/share/applications/vistrel.desktop ./usr/share/icons/hicolor/scalable/apps/vistrel.svg \
    ./usr/share/icons/hicolor/16x16/apps/vistrel.png ./usr/share/icons/hicolor/256x256/apps/vistrel.png \
    ./usr/share/metainfo/org.vistrel.vistrel.metainfo.xml ./usr/share/man/man1/vistrel.1.gz \
    ./usr/share/man/man1/loggersim.1.gz ./usr/share/man/man1/vistrel-cli.1.gz \
    ./usr/share/doc/vistrel/copyright \
    ./usr/share/doc/vistrel/changelog.gz; do
  grep -qxF -- "$path" <<<"$contents" || { echo "$contents"; fail "the package lacks $path"; }
done
if grep -q '^\./usr/lib/vistrel/.*\.\(ini\|xls\)$\|/loggers/' <<<"$contents"; then
  fail "the package carries files the program writes"
fi

depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libstdc++6 qt6-qpa-plugins; do
  grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done

# Errors fail; warnings are listed in the package's notes.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors"; }
cat "$work/lintian.log"

# ---- Unpacked into a throwaway root ------------------------------------------------------
root="$work/root"
dpkg -x "$deb" "$root"
chmod 755 "$work" "$root"
desktop-file-validate "$root/usr/share/applications/vistrel.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.vistrel.vistrel.metainfo.xml" \
  >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli validate"; }
page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/loggersim.1.gz" 2>/dev/null | tr -s ' ')
grep -q 'loggersim create FILE' <<<"$page" || fail "the manual page of loggersim lacks its usage"
page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/vistrel-cli.1.gz" 2>/dev/null | tr -s ' ')
for text in 'SYNOPSIS' 'vistrel-cli export [OPTIONS]' '--format'; do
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

# The installed command line: its version, and an export through the installed device library,
# whose workbook lands in the documents folder because the program's folder is not writable.
version_line=$(run vistrel-cli --version) || fail "vistrel-cli --version"
[ "$version_line" = "vistrel-cli $version" ] || fail "vistrel-cli --version says '$version_line'"
run vistrel-cli export >"$work/export.log" 2>&1 || { cat "$work/export.log"; fail "vistrel-cli export"; }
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
echo "package test: passed"
