#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# configure-build.sh DIR [cmake options...]: configure and build the tree into DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
