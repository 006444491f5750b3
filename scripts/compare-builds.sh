#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# compare-builds.sh [-j JOBS] [--add DIR]... [--no-generated] OLD_BIN NEW_BIN [FILE...]
# Runs two builds' programs side by side on the same inputs and reports every difference in
# their output, their files or their exit status. OLD_BIN and NEW_BIN are builds' bin/
# folders; each build's Python module is taken from the sibling python/ folder and its
# metafile modules (the programs find them themselves) from the sibling lib/ folder.
#
# Inputs: the FILEs given, or else samples/, tests/data/ and fuzz/corpus/, plus files made
# here with OLD_BIN's generators (unless --no-generated): the testkit's fixtures of every
# format (fuzz_seeds, the files the decoder and truncation tests write), the benchmarks'
# pictures at 256 and 512 pixels (bench/bench_pictures.cpp, built here), their point files
# (gen_points sierpinski and cloud; not "full", 159 MB) and fractal_points' shapes; plus
# every file under each --add DIR (scripts/collect-test-files.sh keeps the files the tests
# write in one).
#
# Runs per input, each in both builds:
#   main FILE 1 (pictures too: main reads them as text), without its "Time:" line
#   boxdim as a table, --csv, --json, --points --csv, --series (the series file too),
#   --offsets 16 --dq 0,1,2 --lacunarity (table and --json), --eps 0.3 --factor 1.5
#   (table and --csv)
#   dotgrab FILE POINTFILE (batch mode; the point file too)
# and per group of 16 inputs:
#   boxdim --jobs 2 on all of them at once (table, --json with --series)
#   the Python module (scripts/compare_python.py) on each: dimension() plain, with
#   offsets/dq/lacunarity and with eps/factor, picture_mask(), picture_points() and
#   box_counts() on them (every value, or the exception); one interpreter for the group,
#   each file on its own when that fails or times out in either build
# Normalised: main's "Time:" line (a clock reading) and the JSON document's top-level
# "version" member (expected to change). A run that times out (30 s) or is killed in both
# builds counts as the same, whatever each printed before; in one build only, it differs.
# Every run gets at most 4 GB of address space, 256 MB of output file and 30 s.
# Prints the number of inputs and runs compared and every difference; exits 1 on any.
# Runs JOBS inputs at once (default: half the cores).
set -uo pipefail

self=$(realpath "$0")
root=$(realpath "$(dirname "$self")/..")

# ---- one unit of work, run by xargs: worker MODE INDEX ARG ------------------------------
if [[ ${1:-} == --worker ]]; then
    mode=$2 index=$3 arg=$4
    dir=$(mktemp -d "$CMP_WORK/u.XXXXXX")
    runs=0 differ=0 timeouts=0
    report="$CMP_WORK/reports/$index"
    : >"$report.diff"

    # run SIDE TAG COMMAND ARG...: one run of SIDE's (old or new) COMMAND, from $dir, into
    # $dir/TAG.{out,err,rc}. COMMAND "python" is the interpreter with SIDE's module.
    run() {
        local side=$1 tag=$2 cmd=$3 bin
        shift 3
        [[ $side == old ]] && bin=$CMP_OLD || bin=$CMP_NEW
        local exe=$bin/$cmd
        [[ $cmd == python ]] && exe=$CMP_PYTHON
        (
            cd "$dir" || exit 125
            ulimit -v 4000000 -f 262144
            PYTHONPATH=$bin/../python exec timeout -k 5 30 "$exe" "$@" >"$tag.out" 2>"$tag.err" </dev/null
        )
        echo $? >"$dir/$tag.rc"
    }

    # filter KIND FILE: FILE as it is compared.
    filter() {
        case $1 in
        main) grep -v '^Time: ' "$2" ;;
        json) "$CMP_PYTHON" "$root/scripts/compare_json.py" <"$2" ;;
        *) cat "$2" ;;
        esac
    }

    # note NAME PART: one difference, with the start of both sides.
    note() {
        differ=$((differ + 1))
        {
            echo "differs: $1: $2"
            diff <(head -c 3000 "$dir/old.$3") <(head -c 3000 "$dir/new.$3") | head -12
        } >>"$report.diff"
    }

    # same NAME KIND [OUTFILE] -- COMMAND ARG...: COMMAND in both builds, compared. OUTFILE,
    # a file the command writes in $dir, is compared too (moved aside after each run).
    same() {
        local name=$1 kind=$2 outfile=
        shift 2
        if [[ $1 != -- ]]; then
            outfile=$1
            shift
        fi
        shift
        local side
        for side in old new; do
            run "$side" "$side" "$@"
            if [[ -n $outfile ]]; then
                if [[ -e $dir/$outfile ]]; then
                    mv "$dir/$outfile" "$dir/$side.file"
                else
                    printf 'no file written\n' >"$dir/$side.file"
                fi
            fi
        done
        runs=$((runs + 1))
        local rcOld rcNew
        rcOld=$(<"$dir/old.rc") rcNew=$(<"$dir/new.rc")
        # 124: timeout's own status; 137: killed after it (or by the kernel).
        local slowOld=0 slowNew=0
        [[ $rcOld == 124 || $rcOld == 137 ]] && slowOld=1
        [[ $rcNew == 124 || $rcNew == 137 ]] && slowNew=1
        if [[ $slowOld == 1 && $slowNew == 1 ]]; then
            timeouts=$((timeouts + 1))
            echo "both timed out: $name: $*" >>"$report.diff.slow"
            return
        fi
        if [[ $rcOld != "$rcNew" ]]; then
            note "$name" "$*: exit status $rcOld -> $rcNew" err
            return
        fi
        local part
        for part in out err file; do
            [[ $part == file && -z $outfile ]] && continue
            local k=$kind
            [[ $part != out ]] && k=plain
            if ! cmp -s <(filter "$k" "$dir/old.$part") <(filter "$k" "$dir/new.$part"); then
                note "$name" "$*: ${part/file/$outfile}" "$part"
                return
            fi
        done
    }

    if [[ $mode == one ]]; then
        f=$arg
        same "$f" main -- main "$f" 1
        same "$f" plain -- boxdim --jobs 1 "$f"
        same "$f" plain -- boxdim --jobs 1 --csv "$f"
        same "$f" json -- boxdim --jobs 1 --json "$f"
        same "$f" plain -- boxdim --jobs 1 --points --csv "$f"
        same "$f" plain series.csv -- boxdim --jobs 1 --series "$dir/series.csv" "$f"
        same "$f" plain -- boxdim --jobs 1 --offsets 16 --dq 0,1,2 --lacunarity "$f"
        same "$f" json -- boxdim --jobs 1 --json --offsets 16 --dq 0,1,2 --lacunarity "$f"
        same "$f" plain -- boxdim --jobs 1 --eps 0.3 --factor 1.5 "$f"
        same "$f" plain -- boxdim --jobs 1 --csv --eps 0.3 --factor 1.5 "$f"
        same "$f" plain points.txt -- dotgrab "$f" "$dir/points.txt"
    else
        mapfile -d '' -t files <"$arg"
        name="group $index (${#files[@]} files)"
        same "$name" plain -- boxdim --jobs 2 "${files[@]}"
        same "$name" json series.csv -- boxdim --jobs 2 --json --series "$dir/series.csv" "${files[@]}"
        if [[ -n $CMP_PYTHON_OK ]]; then
            # The module on the whole group in one interpreter per build (its start costs
            # more than most measurements); when that fails or times out in either build,
            # each file on its own, with the usual limits.
            probe=$root/scripts/compare_python.py
            run old old python "$probe" "${files[@]}"
            run new new python "$probe" "${files[@]}"
            if [[ $(<"$dir/old.rc") == 0 && $(<"$dir/new.rc") == 0 ]]; then
                runs=$((runs + ${#files[@]}))
                if ! cmp -s "$dir/old.out" "$dir/new.out" || ! cmp -s "$dir/old.err" "$dir/new.err"; then
                    note "$name" "the Python module (compare_python.py on the group; == names the file)" out
                fi
            else
                for f in "${files[@]}"; do
                    same "$f" plain -- python "$probe" "$f"
                done
            fi
        fi
    fi
    echo "$runs $differ $timeouts" >"$report"
    rm -rf "$dir"
    exit 0
fi

# ---- the comparison ----------------------------------------------------------------------
usage="usage: compare-builds.sh [-j JOBS] [--add DIR]... [--no-generated] OLD_BIN NEW_BIN [FILE...]"
jobs=$(($(nproc) / 2))
[[ $jobs -lt 1 ]] && jobs=1
extra=()
generated=1
while [[ $# -gt 0 ]]; do
    case $1 in
    -j | --jobs) jobs=${2:?$usage} && shift 2 ;;
    --add) extra+=("$(realpath "${2:?$usage}")") && shift 2 ;;
    --no-generated) generated= && shift ;;
    -h | --help) echo "$usage" && exit 0 ;;
    -*) echo "$usage" >&2 && exit 2 ;;
    *) break ;;
    esac
done
[[ $# -ge 2 && -d $1 && -d $2 ]] || { echo "$usage" >&2 && exit 2; }
old=$(realpath "${1:?$usage}")
new=$(realpath "${2:?$usage}")
shift 2
for bin in "$old" "$new"; do
    for program in main boxdim dotgrab; do
        [[ -x $bin/$program ]] || { echo "compare-builds.sh: no $bin/$program" >&2 && exit 2; }
    done
done

inputs=()
for file in "$@"; do
    inputs+=("$(realpath "$file")")
done
cd "$root" || exit 2
root=$(pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/compare-builds.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/reports" "$work/gen"

# Debian's interpreter, for which the module is built; numpy is needed.
python=${PYTHON:-/usr/bin/python3}
[[ -x $python ]] || python=python3
pythonOk=
if PYTHONPATH=$old/../python "$python" -c 'import minkowski' 2>/dev/null &&
    PYTHONPATH=$new/../python "$python" -c 'import minkowski' 2>/dev/null; then
    pythonOk=1
else
    echo "note: the Python module does not import from both builds' python/ folders; not compared" >&2
fi

# generate: the benchmarks' and tests' inputs, made with the old build's tools.
generate() {
    local gen=$work/gen
    if [[ -x $old/fuzz_seeds ]]; then
        "$old/fuzz_seeds" "$gen/seeds" >/dev/null
    fi
    if [[ -x $old/gen_points ]]; then
        "$old/gen_points" sierpinski "$gen/bench-sierpinski.txt"
        "$old/gen_points" cloud "$gen/bench-cloud.txt"
    fi
    if [[ -x $old/fractal_points ]]; then
        local shape
        for shape in triangle carpet koch square line slant; do
            "$old/fractal_points" "$shape" 243 "$gen/fractal-$shape.txt" >/dev/null
        done
    fi
    # The picture benchmarks' Sierpinski pictures, small: built here from their sources.
    local tool=$work/bench_pictures
    cat >"$tool.cpp" <<'EOF'
// SPDX-License-Identifier: GPL-2.0-or-later
#include "bench_pictures.h"
#include <string>
int main(int, char** argv) {
    const std::string dir = argv[1];
    for (const int side : {256, 512}) {
        for (const bool dense : {false, true}) {
            const auto rgb = bench::sierpinskiRgb(side, dense);
            const std::string base = dir + "/bench-" + std::to_string(side) + (dense ? "-dense." : "-sparse.");
            bench::writeOrExit("bench_pictures", base + "png", bench::pngOf(side, rgb));
            bench::writeOrExit("bench_pictures", base + "tif", bench::tiffOf(side, rgb));
            bench::writeOrExit("bench_pictures", base + "jpg", bench::jpegOf(side, rgb));
            bench::writeOrExit("bench_pictures", base + "bmp", bench::bmpOf(side, rgb));
        }
    }
}
EOF
    if c++ -std=c++20 -O1 -w -Ibench -Itestkit/include -Iplatform/include -o "$tool" "$tool.cpp" \
        bench/bench_pictures.cpp testkit/lib_encoders.cpp testkit/fractals.cpp testkit/raw_builders.cpp \
        testkit/bytes.cpp platform/huge_pages.cpp -lpng -ltiff -ljpeg -lgif 2>"$tool.log"; then
        "$tool" "$gen"
    else
        echo "note: the bench pictures could not be built here (see below); not compared" >&2
        head -5 "$tool.log" >&2
    fi
}

if [[ ${#inputs[@]} -eq 0 ]]; then
    mapfile -t inputs < <(find "$root/samples" "$root/tests/data" "$root/fuzz/corpus" -type f | LC_ALL=C sort)
    if [[ -n $generated ]]; then
        generate
        mapfile -t -O "${#inputs[@]}" inputs < <(find "$work/gen" -type f | LC_ALL=C sort)
    fi
fi
for folder in "${extra[@]}"; do
    mapfile -t -O "${#inputs[@]}" inputs < <(find "$folder" -type f | LC_ALL=C sort)
done
if [[ ${#inputs[@]} -eq 0 ]]; then
    echo "compare-builds.sh: no inputs" >&2
    exit 2
fi

# The units: one per group of 16 inputs (the longest, so first), then one per input.
units=$work/units
: >"$units"
index=0
group=16
for ((start = 0; start < ${#inputs[@]}; start += group)); do
    list=$work/group.$index
    printf '%s\0' "${inputs[@]:start:group}" >"$list"
    printf 'group\0%06d\0%s\0' "$index" "$list" >>"$units"
    index=$((index + 1))
done
for file in "${inputs[@]}"; do
    printf 'one\0%06d\0%s\0' "$index" "$file" >>"$units"
    index=$((index + 1))
done

started=$(date +%s)
export CMP_OLD=$old CMP_NEW=$new CMP_WORK=$work CMP_PYTHON=$python CMP_PYTHON_OK=$pythonOk
xargs -0 -n 3 -P "$jobs" bash "$self" --worker <"$units"

runs=0 differ=0 timeouts=0 missing=0
for ((i = 0; i < index; ++i)) do
    report=$work/reports/$(printf '%06d' "$i")
    if [[ ! -s $report ]]; then
        missing=$((missing + 1))
        continue
    fi
    read -r r d t <"$report"
    runs=$((runs + r)) differ=$((differ + d)) timeouts=$((timeouts + t))
    cat "$report.diff"
    [[ -e $report.diff.slow ]] && cat "$report.diff.slow"
done
[[ $missing -gt 0 ]] && echo "$missing units did not finish"
echo "compared ${#inputs[@]} inputs in $runs runs ($timeouts timed out in both builds) with $jobs jobs" \
    "in $(($(date +%s) - started)) s: $differ differ"
[[ $differ -eq 0 && $missing -eq 0 ]]
