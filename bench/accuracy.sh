#!/usr/bin/env bash
# Accuracy of the engine's estimate and of the scaling-range estimate on pixel fractals of
# known dimension. Writes the point files itself (fractal_points), runs the engine at
# epsilon 1 on each and applies the scaling-range rule to its report (fitrange).
#   bash bench/accuracy.sh [BUILD_DIR]        (default: build; needs bin/main, bin/fractal_points
#                                              and bin/fitrange, i.e. a build with BUILD_BENCH=ON)
# Target: the scaling-range estimate within 0.5% on the triangles, the square and the line,
# within 2% on the carpet and the Koch curve. Rows marked "extra" have no target; they show
# where the rule is weaker.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin=$build/bin
for tool in main fractal_points fitrange; do
  if [ ! -x "$bin/$tool" ]; then
    echo "accuracy.sh: $bin/$tool is missing; build first (bash scripts/configure-build.sh $build)" >&2
    exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# name kind size exact-dimension target-percent
cases=(
  "triangle-2048 triangle 2048 1.584962500721156 0.5"
  "triangle-4096 triangle 4096 1.584962500721156 0.5"
  "carpet-2187   carpet   2187 1.892789260714372 2"
  "koch-2187     koch     2187 1.261859507142915 2"
  "square-2048   square   2048 2 0.5"
  "line-2048     line     2048 1 0.5"
  "koch-4096     koch     4096 1.261859507142915 extra"
  "slant-2048    slant    2048 1 extra"
)

printf '%-14s %8s %8s %8s %9s %8s  %-16s %s\n' picture exact engine error range error "eps range" target
fail=0
pct() { awk -v v="$1" -v x="$2" 'BEGIN { printf "%.4f", (v - x) * 100 / x }'; }
for c in "${cases[@]}"; do
  read -r name kind size exact target <<<"$c"
  "$bin/fractal_points" "$kind" "$size" "$work/$name.txt"
  start=$(date +%s.%N)
  "$bin/main" "$work/$name.txt" 1 >"$work/$name.rep"
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  line=$("$bin/fitrange" "$work/$name.rep")
  get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
  engine=$(get engine)
  range=$(get range)
  if [ "$range" = none ]; then
    printf '%-14s %8.4f %8.4f %7.2f%% %9s\n' "$name" "$exact" "$engine" \
      "$(pct "$engine" "$exact")" none
    [ "$target" = extra ] || fail=1
    continue
  fi
  engineErr=$(pct "$engine" "$exact")
  rangeErr=$(pct "$range" "$exact")
  verdict=extra
  if [ "$target" != extra ]; then
    if awk -v e="${rangeErr#-}" -v t="$target" 'BEGIN { exit !(e <= t) }'; then verdict="ok (${target}%)"; else verdict="MISSED (${target}%)"; fail=1; fi
  fi
  printf '%-14s %8.4f %8.4f %7.2f%% %9.4f %7.2f%%  %-16s %s  [main %.1f s]\n' "$name" "$exact" "$engine" "$engineErr" \
    "$range" "$rangeErr" "$(get epsmin)..$(get epsmax)" "$verdict" "$seconds"
done
exit $fail
