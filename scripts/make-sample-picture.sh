#!/usr/bin/env bash
# Makes samples/sierpinski-256.bmp, the sample picture for scripts/run-sample.sh:
# a 256 x 256 Sierpinski gasket, black on white, as a 1-bit BMP (8 kB).
set -euo pipefail
cd "$(dirname "$0")/.."
tool_dir=$(mktemp -d)
trap 'rm -rf "$tool_dir"' EXIT
c++ -std=c++20 -O2 -Wall -Wextra -o "$tool_dir/make_sample_picture" scripts/make_sample_picture.cpp
"$tool_dir/make_sample_picture" samples/sierpinski-256.bmp 256
