#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Makes samples/sierpinski-256.bmp, the sample picture for scripts/run-sample.sh:
# a 256 x 256 Sierpinski gasket, black on white, as a 1-bit BMP (8 kB). The program
# is built here with the testkit sources it needs (fractals and the BMP writer).
set -euo pipefail
cd "$(dirname "$0")/.."
tool_dir=$(mktemp -d)
trap 'rm -rf "$tool_dir"' EXIT
c++ -std=c++20 -O2 -Wall -Wextra -Itestkit/include -o "$tool_dir/make_sample_picture" \
  scripts/make_sample_picture.cpp testkit/fractals.cpp testkit/raw_builders.cpp testkit/bytes.cpp
"$tool_dir/make_sample_picture" samples/sierpinski-256.bmp 256
