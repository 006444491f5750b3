#!/usr/bin/env bash
# fuzz.sh TARGET [SECONDS] [extra libFuzzer options...]
# Builds the libFuzzer targets with clang into build-fuzz and runs TARGET on its
# corpus (fuzz/corpus/<name without fuzz_>) for SECONDS (default 600).
# New corpus entries go to build-fuzz/corpus/<name>; crash inputs to
# build-fuzz/crashes/<name>/ (copy them to tests/data/crashers/TARGET/).
# Warnings stay warnings here: the release and sanitizer builds enforce them,
# and a clang-only warning must not stop a fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz.sh TARGET [SECONDS] [libFuzzer options...]}
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))
name=${target#fuzz_}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_FUZZERS=ON -DBUILD_GUI=OFF -DBUILD_TESTING=OFF -DBUILD_BENCH=OFF \
    >/dev/null
cmake --build build-fuzz --target "$target"

mkdir -p "build-fuzz/corpus/$name" "build-fuzz/crashes/$name"
seeds=()
for dir in "fuzz/corpus/$name" "tests/data/crashers/$target"; do
    [[ -d $dir ]] && seeds+=("$dir")
done
exec "build-fuzz/bin/$target" "build-fuzz/corpus/$name" "${seeds[@]}" \
    -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="build-fuzz/crashes/$name/" -print_final_stats=1 "$@"
