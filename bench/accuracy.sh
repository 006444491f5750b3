#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Accuracy of the scaling-range estimate and calibration of its interval on the whole set of
# known sets (testkit/known_fractals.h): runs bench/accuracy.cpp, which counts each picture as
# boxdim does (its default, one grid origin, and with 16 or K offsets) beside the fixed-box
# baseline (least squares over sides 2-64 px), and reports the two parts apart: the placed
# sets (turned, at fractional offsets) and the grid-aligned ones.
#   bash bench/accuracy.sh [BUILD_DIR] [--offsets K] [--factor F] [--markdown] [--passes FILE] [--jobs J]
#                                             (default build; needs bin/accuracy, i.e. BUILD_BENCH=ON)
# The targets: not aligned, median |error| at most 0.6%, largest at most 3%, ours closer
# than the fixed boxes on 3 of 4 pictures; aligned with exact self-similarity not used, median
# at most 0.5%, largest at most 1.5%; sets of dimension 1 and 2 within 1%; the interval holds
# the exact value in 90% of each part, median width at most 0.10. Each part ends with its
# summary; the last line is the run time (about 10 s with the default 2 jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
if [ ! -x "$build/bin/accuracy" ]; then
  echo "accuracy.sh: $build/bin/accuracy is missing; build first (bash scripts/configure-build.sh $build)" >&2
  exit 1
fi
exec "$build/bin/accuracy" "$@"
