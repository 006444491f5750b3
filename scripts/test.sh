#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Sets everything up, checks the sources' formatting and that a build without the GUI
# configures without Qt, then builds and runs all tests:
# once in a release build (build/), once with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/, without the benchmarks and the screenshot programs, which no test runs).
#
# The release tests run while the sanitizer tree builds, so that the time their child
# processes, windows and files spend waiting goes to the compiler; their report is printed
# when they end. ccache, when installed, keeps the objects for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
# A build without the GUI needs no Qt: configured (not built) with Qt hidden from CMake.
noqt=$(mktemp -d)
cmake -S . -B "$noqt" -G Ninja -DBUILD_GUI=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null ||
    { rm -rf "$noqt"; echo "test.sh: a build with BUILD_GUI=OFF needs Qt" >&2; exit 1; }
rm -rf "$noqt"

jobs=$(nproc)
bash scripts/configure-build.sh build -DCMAKE_BUILD_TYPE=Release
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DBUILD_BENCH=OFF >/dev/null

ctest --test-dir build --output-on-failure -j"$jobs" >build/release-tests.log 2>&1 &
release=$!
# Whatever happens to the sanitizer build, the release tests are waited for and reported.
trap 'wait "$release" 2>/dev/null || true' EXIT
built=0
cmake --build build-asan -j"$jobs" || built=$?
passed=0
wait "$release" || passed=$?
trap - EXIT
cat build/release-tests.log
[[ $passed -eq 0 ]] || { echo "test.sh: release tests failed (build/release-tests.log)" >&2; exit "$passed"; }
[[ $built -eq 0 ]] || { echo "test.sh: the sanitizer build failed" >&2; exit "$built"; }

ctest --test-dir build-asan --output-on-failure -j"$jobs"
