#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# compare-builds.sh OLD_BIN NEW_BIN [FILE...]: runs two builds' programs side by side on the
# same inputs and reports every difference in their output or exit status.
# Without FILEs the inputs are the bundled sample, every test data file and every fuzz seed.
# For each input: boxdim as a table, CSV and JSON; main at epsilon 1 (point files, without
# its "Time:" line, which is a clock reading); dotgrab's point file (pictures).
# Prints the number of inputs and runs compared; exits 1 when any differ.
set -uo pipefail
old=$(realpath "${1:?usage: compare-builds.sh OLD_BIN NEW_BIN [FILE...]}")
new=$(realpath "${2:?usage: compare-builds.sh OLD_BIN NEW_BIN [FILE...]}")
shift 2
cd "$(dirname "$0")/.."

inputs=("$@")
if [[ ${#inputs[@]} -eq 0 ]]; then
    mapfile -t inputs < <(find samples tests/data fuzz/corpus -type f | LC_ALL=C sort)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

runs=0
differ=0

# run BIN_DIR TAG COMMAND...: output and status of one run into $work/TAG.{out,err,rc}.
# Each run gets at most 4 GB of address space, 256 MB of output file and 30 s: the fuzz
# seeds and crash inputs include small files that once bought gigabytes.
run() {
    local bin=$1 tag=$2
    shift 2
    (cd "$work" && ulimit -v 4000000 -f 262144 && timeout 30 "$bin/$@" >"$tag.out" 2>"$tag.err" </dev/null)
    echo $? >"$work/$tag.rc"
}

# same NAME COMMAND...: the command under both builds; a difference is reported.
same() {
    local name=$1
    shift
    run "$old" old "$@"
    run "$new" new "$@"
    runs=$((runs + 1))
    local part
    for part in out err rc; do
        if ! cmp -s "$work/old.$part" "$work/new.$part"; then
            differ=$((differ + 1))
            echo "differs: $name: ${*}: std$part"
            diff <(head -c 2000 "$work/old.$part") <(head -c 2000 "$work/new.$part") | head -10
            return
        fi
    done
}

for file in "${inputs[@]}"; do
    path=$(realpath "$file")
    same "$file" boxdim --jobs 1 "$path"
    same "$file" boxdim --jobs 1 --csv "$path"
    same "$file" boxdim --jobs 1 --json "$path"
    same "$file" boxdim --jobs 1 --points --csv "$path"
    run "$old" old main "$path" 1
    run "$new" new main "$path" 1
    runs=$((runs + 1))
    if ! cmp -s <(grep -v '^Time: ' "$work/old.out") <(grep -v '^Time: ' "$work/new.out") ||
        ! cmp -s "$work/old.rc" "$work/new.rc"; then
        differ=$((differ + 1))
        echo "differs: $file: main"
    fi
    run "$old" old dotgrab "$path" "$work/old.txt"
    run "$new" new dotgrab "$path" "$work/new.txt"
    runs=$((runs + 1))
    if ! cmp -s "$work/old.rc" "$work/new.rc" || ! cmp -s "$work/old.out" "$work/new.out" ||
        { [[ -e $work/old.txt || -e $work/new.txt ]] && ! cmp -s "$work/old.txt" "$work/new.txt"; }; then
        differ=$((differ + 1))
        echo "differs: $file: dotgrab"
    fi
    rm -f "$work/old.txt" "$work/new.txt"
done

echo "compared ${#inputs[@]} inputs in $runs runs: $differ differ"
[[ $differ -eq 0 ]]
