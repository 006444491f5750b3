#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# fuzz.sh TARGET|all [SECONDS] [WORKERS] [libFuzzer options...]
#
# Builds the libFuzzer targets with clang into build-fuzz and fuzzes TARGET (or every target
# of fuzz/CMakeLists.txt in turn, for "all"; all at the same time with FUZZ_AT_ONCE=1, for a
# machine with cores for every target's workers) for SECONDS each (default 600) with WORKERS
# processes each (libFuzzer's -fork; default 1). Each target starts from its committed corpus
# fuzz/corpus/<name without fuzz_>, the testkit's seeds (fuzz_seeds) and its crash inputs,
# tests/data/crashers/<target>/, and goes on past a finding. Afterwards its corpus is merged
# and minimised (-merge=1 into a fresh folder, which then replaces fuzz/corpus/<name>; seeds
# keep their names) and a table shows what each target did. Findings (crash, leak, timeout,
# out of memory) are kept, each with a minimised copy, in build-fuzz/runs/<time>/<target>/
# findings/, for tests/data/crashers/<target>/ once fixed. Exits 1 when any target had a
# finding or could not run.
#
#   bash scripts/fuzz.sh fuzz_png 600
#   bash scripts/fuzz.sh all 900 2
#   FUZZ_AT_ONCE=1 bash scripts/fuzz.sh all 900 2    # 30 CPU-minutes per target in 15 minutes
#
# Warnings stay warnings here: the release and sanitizer builds enforce them, and a
# clang-only warning must not stop a fuzzing run.
set -uo pipefail
cd "$(dirname "$0")/.."
usage="usage: fuzz.sh TARGET|all [SECONDS] [WORKERS] [libFuzzer options...]"
what=${1:?$usage}
seconds=${2:-600}
workers=1
shift $(($# >= 2 ? 2 : 1))
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    workers=$1
    shift
fi
[[ $seconds =~ ^[0-9]+$ && $workers -ge 1 ]] || { echo "$usage" >&2; exit 2; }
extra=("$@")

mapfile -t all < <(sed -n 's/^add_fuzzer(\(fuzz_[a-z_0-9]*\) .*/\1/p' fuzz/CMakeLists.txt)
if [[ $what == all ]]; then
    targets=("${all[@]}")
else
    targets=("$what")
    [[ " ${all[*]} " == *" $what "* ]] || { echo "fuzz.sh: no fuzz target $what (targets: ${all[*]})" >&2; exit 2; }
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_FUZZERS=ON -DBUILD_GUI=OFF -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF -DWARNINGS_AS_ERRORS=OFF \
    >/dev/null || exit 1
cmake --build build-fuzz --target fuzz_seeds "${targets[@]}" >build-fuzz/fuzz-build.log 2>&1 ||
    { tail -30 build-fuzz/fuzz-build.log; echo "fuzz.sh: build failed (build-fuzz/fuzz-build.log)" >&2; exit 1; }
rm -rf build-fuzz/seeds
build-fuzz/bin/fuzz_seeds build-fuzz/seeds >/dev/null || exit 1

# As the tests run them: Qt without a display, no reports of the system libraries' leaks.
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"

run=build-fuzz/runs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$run"

# Options that every run of a target takes, the merge and the minimising included.
targetOptions() {
    local options=(-max_len=4096 -rss_limit_mb=2048 -timeout=10)
    # Any single allocation over 512 MiB is one the file's few KiB did not pay for.
    [[ $1 == fuzz_decoder_limits ]] && options+=(-malloc_limit_mb=512)
    printf '%s\n' "${options[@]}"
}

corpusStats() { # files and bytes of a folder
    local dir=$1
    echo "$(find "$dir" -type f | wc -l) $(find "$dir" -type f -exec cat {} + 2>/dev/null | wc -c)"
}

# fuzzTarget TARGET: fuzzes, merges and reports one target; its table row goes to
# $run/TARGET/summary. Returns 1 on a finding or when the target could not run.
fuzzTarget() {
    local target=$1 failed=0
    local name=${target#fuzz_}
    bin=build-fuzz/bin/$target
    corpus=fuzz/corpus/$name
    work=$run/$target
    mkdir -p "$corpus" "$work/new" "$work/findings" "$work/merged"
    mapfile -t options < <(targetOptions "$target")
    inputs=("$corpus")
    [[ -d build-fuzz/seeds/$name ]] && inputs+=("build-fuzz/seeds/$name")
    [[ -d tests/data/crashers/$target ]] && inputs+=("tests/data/crashers/$target")
    read -r beforeFiles beforeBytes < <(corpusStats "$corpus")
    echo "== $target: $seconds s, $workers worker(s), log $work/fuzz.log"

    "$bin" "$work/new" "${inputs[@]}" -fork="$workers" -ignore_crashes=1 -ignore_ooms=1 \
        -ignore_timeouts=1 -max_total_time="$seconds" -artifact_prefix="$work/findings/" \
        -print_final_stats=1 "${options[@]}" "${extra[@]}" >"$work/fuzz.log" 2>&1
    status=$?
    # The parent's last progress line: "#<executions>: cov: ... corp: ...".
    executions=$(grep -aoE '^#[0-9]+' "$work/fuzz.log" | tail -1 | tr -d '#')
    executions=${executions:-0}
    if [[ $status -ne 0 ]] && ! grep -aq 'INFO: exiting: ' "$work/fuzz.log"; then
        echo "   $target ended with status $status:"
        tail -5 "$work/fuzz.log" | sed 's/^/   /'
        failed=1
    fi

    # Merge and minimise: what the old corpus, the new inputs and the seeds cover, in the
    # fewest inputs; inputs that crash the merge are left out.
    "$bin" -merge=1 "$work/merged" "$corpus" "$work/new" "build-fuzz/seeds/$name" \
        "${options[@]}" >"$work/merge.log" 2>&1
    merged=$(find "$work/merged" -type f | wc -l)
    if [[ $merged -gt 0 ]]; then
        # A kept input that was in the corpus or among the seeds keeps its name.
        for old in "$corpus"/* "build-fuzz/seeds/$name"/*; do
            [[ -f $old ]] || continue
            sum=$(sha1sum "$old" | cut -d' ' -f1)
            if [[ -f $work/merged/$sum && $sum != "$(basename "$old")" ]]; then
                mv "$work/merged/$sum" "$work/merged/$(basename "$old")"
            fi
        done
        find "$corpus" -mindepth 1 -delete
        cp -p "$work/merged"/* "$corpus"/
    else
        echo "   the merge kept nothing ($work/merge.log); $corpus is left as it was"
        failed=1
    fi
    read -r afterFiles afterBytes < <(corpusStats "$corpus")

    # Findings: each named with its first report line, and minimised (up to 8 per target).
    mapfile -t found < <(find "$work/findings" -maxdepth 1 -type f \
        \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
    count=0
    for file in "${found[@]}"; do
        # Once, and if that passes 200 times over: a library's read past the input may need
        # unmapped memory behind it to fail.
        repeat=()
        timeout 60 "$bin" "${options[@]}" "$file" >"$file.log" 2>&1
        report=$(grep -aE -m1 'ERROR: |SUMMARY: |runtime error|ALARM' "$file.log" | sed 's/^==[0-9]*== *//')
        if [[ -z $report ]]; then
            repeat=(-runs=200)
            timeout 120 "$bin" "${options[@]}" "${repeat[@]}" "$file" >"$file.log" 2>&1
            report=$(grep -aE -m1 'ERROR: |SUMMARY: |runtime error|ALARM' "$file.log" | sed 's/^==[0-9]*== *//')
            [[ -n $report ]] && report="$report (when repeated)"
        fi
        # The first two frames in the project's own code, outside the fuzz harness.
        where=$(grep -aoE "$PWD/[^ :]+:[0-9]+" "$file.log" | grep -vE "/fuzz/(fuzz_[a-z_]+|replay_main)\.cpp" |
            head -2 | sed "s|^$PWD/||" | paste -sd' ' | sed 's/ / called from /')
        if [[ -z $report ]]; then
            # A worker stopped at the time limit leaves its input as a crash file (often
            # empty): kept and named, but no finding unless it fails on its own.
            echo "   $(basename "$file") ($(wc -c <"$file") bytes) does not fail alone or repeated; not counted"
            continue
        fi
        count=$((count + 1))
        echo "   finding $(basename "$file") ($(wc -c <"$file") bytes): $report${where:+ at $where}"
        if [[ $count -le 8 ]]; then
            timeout 120 "$bin" "${options[@]}" "${repeat[@]}" -minimize_crash=1 -max_total_time=30 \
                -exact_artifact_path="$work/findings/min-$(basename "$file")" "$file" \
                >"$work/findings/min-$(basename "$file").log" 2>&1
            [[ -f $work/findings/min-$(basename "$file") ]] &&
                echo "     minimised: $work/findings/min-$(basename "$file") ($(wc -c <"$work/findings/min-$(basename "$file")") bytes)"
        fi
    done
    [[ $count -gt 0 ]] && failed=1
    printf '%-20s %7s %7s %12s %9s %17s %8s\n' "$target" "$seconds" "$workers" "$executions" \
        "$afterFiles" "$((beforeBytes / 1024))->$((afterBytes / 1024)) KiB" "$count" >"$work/summary"
    echo "   $target: $executions executions; corpus $beforeFiles -> $afterFiles files; $count finding(s)"
    return $failed
}

failed=0
if [[ ${FUZZ_AT_ONCE:-0} == 1 ]]; then
    pids=()
    for target in "${targets[@]}"; do
        fuzzTarget "$target" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
else
    for target in "${targets[@]}"; do
        fuzzTarget "$target" || failed=1
    done
fi

echo
printf '%-20s %7s %7s %12s %9s %17s %8s\n' target seconds workers executions corpus "corpus size" findings
for target in "${targets[@]}"; do
    cat "$run/$target/summary" 2>/dev/null || echo "$target: no summary"
done
echo "runs, logs and findings: $run"
exit $failed
