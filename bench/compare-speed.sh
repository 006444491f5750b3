#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# compare-speed.sh [--rounds N] [--only LIST] OLD_BIN NEW_BIN: the speed benchmarks of two
# builds (their bin/ folders), old and new alternating in one run, and a table of the median
# time of every figure, old against new, with the ratio new/old (below 1: new is faster).
#
# The benchmarks, as the README's Benchmarks section quotes them (LIST is a comma-separated
# choice of these names, default all):
#   boxdim   boxdim_bench big and many: boxdim on 4096 x 4096 PNG, TIFF and JPEG pictures,
#            sparse and dense (and the bare decode, and dotgrab + main), 1,000 small pictures
#   count    count_bench: the engine's count (and the reference strategies) of three key sets
#   offsets  offsets_bench 3: one count and 16 grid offsets on three 4096 x 4096 masks
#   read     read_bench on gen_points' three point files (sierpinski, full, cloud)
# Each figure is already the best of a few runs inside its benchmark; a round runs every
# benchmark once per build, and the order of the builds swaps every round so that a change
# of the machine's load falls on both. With the default 3 rounds the run takes about 4
# minutes; one program runs at a time, the largest (count_bench) at about 1 GB.
set -euo pipefail

usage="usage: compare-speed.sh [--rounds N] [--only boxdim,count,offsets,read] OLD_BIN NEW_BIN"
rounds=3
only=boxdim,count,offsets,read
while [[ $# -gt 0 ]]; do
    case $1 in
    --rounds) rounds=${2:?$usage} && shift 2 ;;
    --only) only=${2:?$usage} && shift 2 ;;
    -h | --help) echo "$usage" && exit 0 ;;
    *) break ;;
    esac
done
old=$(realpath "${1:?$usage}")
new=$(realpath "${2:?$usage}")
IFS=, read -r -a benches <<<"$only"
for bench in "${benches[@]}"; do
    case $bench in
    boxdim) programs=(boxdim_bench boxdim dotgrab main) ;;
    count) programs=(count_bench) ;;
    offsets) programs=(offsets_bench) ;;
    read) programs=(read_bench gen_points) ;;
    *) echo "compare-speed.sh: unknown benchmark $bench" >&2 && exit 2 ;;
    esac
    for bin in "$old" "$new"; do
        for program in "${programs[@]}"; do
            [[ -x $bin/$program ]] || { echo "compare-speed.sh: no $bin/$program" >&2 && exit 2; }
        done
    done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/old" "$work/new" "$work/data"
results=$work/results # lines: side<TAB>figure<TAB>seconds

if [[ $only == *read* ]]; then
    for kind in sierpinski full cloud; do
        "$old/gen_points" "$kind" "$work/data/$kind.txt"
    done
fi

# figures BENCH BIN SIDE: BENCH's figures in seconds, "figure<TAB>seconds" lines.
figures() {
    local bench=$1 bin=$2 side=$3
    case $bench in
    boxdim)
        # A missed target makes boxdim_bench exit 1; its figures are what count here.
        { "$bin/boxdim_bench" "$work/$side" big || true; } | awk '
            $2 == "sparse" || $2 == "dense" {
                printf "boxdim %s %s\t%.6f\n", $1, $2, $4 / 1000
                printf "bare decode %s %s\t%.6f\n", $1, $2, $3 / 1000
                printf "dotgrab+main %s %s\t%.6f\n", $1, $2, $6 / 1000
            }'
        { "$bin/boxdim_bench" "$work/$side" many || true; } | awk '
            /pictures of/ {
                printf "boxdim %s small pictures --jobs 1\t%.6f\n", $1, $9 / 1000
                printf "boxdim %s small pictures --jobs 2\t%.6f\n", $1, $13 / 1000
            }'
        ;;
    count)
        # The engine's count, and the radix sort as a yardstick of the machine (same code).
        "$bin/count_bench" | awk 'NR > 1 {
                name = $1
                for (i = 2; i <= NF - 7; ++i) name = name " " $i
                printf "count engine: %s\t%s\n", name, $NF
                printf "count radix (yardstick): %s\t%s\n", name, $(NF - 4)
            }'
        ;;
    offsets)
        "$bin/offsets_bench" 3 | awk '{
                name = $1
                for (i = 2; $i != "one"; ++i) name = name " " $i
                printf "offsets one count: %s\t%.6f\n", name, $(i + 2) / 1000
                printf "offsets 16 origins: %s\t%.6f\n", name, $(i + 6) / 1000
            }'
        ;;
    read)
        local kind
        for kind in sierpinski full cloud; do
            "$bin/read_bench" "$work/data/$kind.txt" | awk -v kind="$kind" '{ printf "read %s (%d rows)\t%s\n", kind, $1, $2 }'
        done
        ;;
    esac
}

started=$(date +%s)
for ((round = 1; round <= rounds; ++round)); do
    order=(old new)
    ((round % 2 == 0)) && order=(new old)
    echo "round $round of $rounds ($(($(date +%s) - started)) s)" >&2
    for bench in "${benches[@]}"; do
        for side in "${order[@]}"; do
            [[ $side == old ]] && bin=$old || bin=$new
            figures "$bench" "$bin" "$side" | awk -v side="$side" '{ print side "\t" $0 }' >>"$results"
        done
    done
done

# The table: figures in their first order, medians per build, the ratio and the rounds' range.
awk -F'\t' -v rounds="$rounds" '
    function median(list,    n, v, i, j, t) {
        n = split(list, v, " ")
        for (i = 2; i <= n; ++i) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function range(list,    n, v, i, lo, hi) {
        n = split(list, v, " ")
        lo = hi = v[1]
        for (i = 2; i <= n; ++i) { if (v[i] + 0 < lo + 0) lo = v[i]; if (v[i] + 0 > hi + 0) hi = v[i] }
        return sprintf("%.4g-%.4g", lo * 1000, hi * 1000)
    }
    !(($2) in seen) { seen[$2] = 1; order[++count] = $2 }
    { times[$1, $2] = times[$1, $2] " " $3 }
    END {
        printf "%-58s %11s %11s %7s   %s\n", "figure (median of " rounds " rounds, ms)", "old", "new", "new/old", "old range | new range"
        for (i = 1; i <= count; ++i) {
            f = order[i]
            o = median(times["old", f]); n = median(times["new", f])
            printf "%-58s %11.3f %11.3f %7.3f   %s | %s\n", f, o * 1000, n * 1000, (o > 0 ? n / o : 0),
                range(times["old", f]), range(times["new", f])
        }
    }' "$results"
echo "$rounds rounds in $(($(date +%s) - started)) s; load average now $(cut -d' ' -f1-3 /proc/loadavg)"
