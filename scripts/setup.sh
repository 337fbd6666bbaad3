#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build, the tests and the run command need.
# Uses sudo when not root; installs nothing that is already there.
set -euo pipefail

PACKAGES=(
  # One package a line, sorted, so that additions merge cleanly.
  appstream
  at-spi2-core # the end-to-end tests read the windows through accessibility
  build-essential
  chromium # the web overview's tests load its pages in a real browser
  clang-format
  cmake
  dbus-daemon # a session bus of their own for those tests
  debhelper # the Debian package: dpkg-buildpackage with debhelper
  desktop-file-utils
  dpkg-dev
  file
  fonts-dejavu-core
  fonts-wqy-microhei
  git
  gnumeric
  gzip
  help2man
  imagemagick
  jq
  libbenchmark-dev
  libcli11-dev
  libcpp-httplib-dev # vistrel-cli serve
  libdeflate-dev # the reports' page checksums (viewer/pdf_deflate.cpp)
  libgl-dev
  libgmock-dev
  libgtest-dev
  libpq-dev
  libqt6opengl6-dev
  libsodium-dev # Ed25519 signatures, sealed keys
  libsqlite3-dev
  libssl-dev
  libsystemd-dev # sd-bus: the station's desktop notifications
  # fuzzing by hand with libFuzzer (scripts/fuzz.sh)
  clang libclang-rt-14-dev
  libtomlplusplus-dev
  lintian
  locales
  man-db
  nettle-dev # SHA-256 of the audit trail, records and files
  ninja-build
  nlohmann-json3-dev
  pkg-config
  poppler-utils
  postgresql # the shared archive's tests start servers of their own
  python3
  python3-matplotlib # bench/compare.sh: the PDF report's peer (with reportlab)
  python3-nacl # an independent check of the trail's hashes and the signatures
  python3-pyatspi
  python3-reportlab # bench/compare.sh: the PDF report's peer
  python3-xlrd
  python3-xlwt
  qpdf # the report's PDF structure checked, its attachment included
  qt6-base-dev
  qt6-base-dev-tools
  qt6-base-private-dev # the report's glyph runs written into the PDF writer's page (viewer/pdf_glyph_output.h)
  qt6-charts-dev
  qt6-svg-dev # the web overview's graph as SVG
  qt6-qpa-plugins
  time
  util-linux
  x11-apps
  xauth
  xdotool # real mouse and keyboard input
  xvfb
  zlib1g-dev # the report's page compression
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
