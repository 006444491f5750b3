#!/usr/bin/env bash
# Sets everything up, checks the sources' formatting, then builds and runs all tests:
# once in a release build, once with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh

bash scripts/configure-build.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j"$(nproc)"

bash scripts/configure-build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=ON -DBUILD_BENCH=OFF
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"
