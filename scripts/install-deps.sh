#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages the build, the tests and the tools need.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache git pkg-config time robin-map-dev
  clang libclang-rt-14-dev clang-format
  googletest libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  qt6-translations-l10n
  libjpeg-dev libpng-dev zlib1g-dev libdeflate-dev libtiff-dev libgif-dev
  libcli11-dev nlohmann-json3-dev
  libwmf-dev libemf2svg-dev libfontconfig-dev
  xvfb xauth fonts-dejavu-core
  librsvg2-bin gzip file man-db dpkg-dev fakeroot lintian desktop-file-utils appstream
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest
  python3-dask python3-distributed python3-pandas python3-matplotlib
  python3-zarr
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
