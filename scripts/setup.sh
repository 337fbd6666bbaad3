#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run command need.
# Uses sudo when not root; installs nothing that is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev qt6-charts-dev libqt6opengl6-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-wqy-microhei fonts-dejavu-core locales
  xvfb xauth x11-apps imagemagick
  python3 python3-xlrd python3-xlwt gnumeric time poppler-utils
  # the README's command-line examples, which a test runs as written
  jq
  # the shared archive: libpq, and the server that its tests start themselves
  libpq-dev postgresql
  # the Debian package: manual pages, dependencies, checks of the package and its files
  dpkg-dev help2man gzip man-db file appstream lintian desktop-file-utils util-linux
  # the local archive
  libsqlite3-dev
  # the command line's parser and JSON
  libcli11-dev nlohmann-json3-dev
  # alarm profile files
  libtomlplusplus-dev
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
