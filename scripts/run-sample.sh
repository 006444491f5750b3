#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Sets everything up, builds the two programs it runs (and the modules they load), and runs
# the tool set on the bundled sample picture: the picture through dotgrab (batch mode) into
# a point file, the point file through main. `cmake --build build` builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target dotgrab main
build/bin/dotgrab samples/sierpinski-256.bmp build/sierpinski-256-points.txt
build/bin/main build/sierpinski-256-points.txt 1
