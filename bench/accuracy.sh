#!/usr/bin/env bash
# Accuracy of the scaling-range estimate and calibration of its interval on the whole set of
# known fractals (testkit/known_fractals.h): runs bench/accuracy.cpp, which counts each
# picture as boxdim does, without offsets and with 16 (or K) offsets.
#   bash bench/accuracy.sh [BUILD_DIR] [--offsets K] [--factor F] [--markdown]
#                                             (default build; needs bin/accuracy, i.e. BUILD_BENCH=ON)
# The issue's targets, over the deterministic fractals of at least 729 px with offsets: median
# |error| at most 0.5%, largest at most 1.5%; the interval holds the exact value in at least
# 90% of all pictures. The last two lines give the figures.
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
