#!/usr/bin/env bash
# Sets everything up, builds, and runs the engine on the bundled sample point file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/configure-build.sh build -DCMAKE_BUILD_TYPE=Release
build/bin/main samples/sierpinski-256.txt 1
