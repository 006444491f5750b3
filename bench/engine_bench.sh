#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times the engine on three generated point files and prints wall time and peak memory,
# with `wc -l` on the same file as the floor.
#   bash bench/engine_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target main gen_points read_bench >/dev/null
data="$build/bench-data"
mkdir -p "$data"

cases=("sierpinski:a) chaos-game Sierpinski, 4096 grid" "full:b) every pixel of 4096x4096" "cloud:c) 1,000,000 random 3-D points")
printf '%-40s %10s %10s %9s %10s %9s %9s\n' case points "file MB" "main s" "peak MB" "wc -l s" "read MB/s"
for entry in "${cases[@]}"; do
  kind=${entry%%:*}
  label=${entry#*:}
  file="$data/$kind.txt"
  [ -f "$file" ] || "$build/bin/gen_points" "$kind" "$file"
  cat "$file" >/dev/null # warm the page cache for both timings
  points=$(wc -l <"$file")
  bytes=$(stat -c %s "$file")
  best=""
  peak=""
  for _ in 1 2 3; do
    read -r secs kb < <(/usr/bin/time -f '%e %M' "$build/bin/main" "$file" 1 2>&1 >/dev/null | tail -1)
    if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; peak=$kb; fi
  done
  wcs=$( { /usr/bin/time -f '%e' wc -l "$file" >/dev/null; } 2>&1 | tail -1)
  # Reading speed: building the point set from the file, best of three.
  read -r _ _ rate < <("$build/bin/read_bench" "$file")
  printf '%-40s %10d %10.1f %9.2f %10.0f %9.2f %9s\n' "$label" "$points" "$(awk "BEGIN{print $bytes/1e6}")" \
    "$best" "$(awk "BEGIN{print $peak/1024}")" "$wcs" "$rate"
done
