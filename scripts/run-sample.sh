#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole tool set on the bundled sample picture:
# the picture through dotgrab (batch mode) into a point file, the point file through main.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/configure-build.sh build -DCMAKE_BUILD_TYPE=Release
build/bin/dotgrab samples/sierpinski-256.bmp build/sierpinski-256-points.txt
build/bin/main build/sierpinski-256-points.txt 1
