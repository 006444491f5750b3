#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# volume_bench.sh [BIN [FILE]]: a 1024^3 volume as a multi-page TIFF (8-bit grey, LZW, a
# page a slice; written by volume_bench write when FILE does not exist, about 60 MB), and
#   - the bare libtiff decode of every page (volume_bench decode), best of three;
#   - boxdim on it (wall time and peak memory by /usr/bin/time), best of three: the target
#     is at most 1.3 x the bare decode + 0.3 s and 300 MB;
#   - the mask counter's counting alone at sides 1-1024 on one thread (volume_bench count)
#     against the numpy counter on the same volume as a bool array (py_volume_count.py,
#     about 1.3 GB): the target is at least 10 x faster.
# BIN is the build's bin/ folder (default build/bin), FILE the volume (default
# /tmp/volume-1024.tif). One program runs at a time.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
bin=$(realpath "${1:-build/bin}")
file=${2:-/tmp/volume-1024.tif}
python=${PYTHON:-/usr/bin/python3}
[[ -f $file ]] || "$bin/volume_bench" write "$file" 1024

best() { sort -g | head -1; }

decode=$(for _ in 1 2 3; do "$bin/volume_bench" decode "$file" | sed -n 's/.*, \([0-9.]*\) s .*/\1/p'; done | best)
echo "bare libtiff decode of every page: $decode s"
runs=$(for _ in 1 2 3; do /usr/bin/time -f "%e %M" "$bin/boxdim" "$file" 2>&1 >/dev/null | tail -1; done)
wall=$(awk '{print $1}' <<<"$runs" | best)
memory=$(awk '{print $2}' <<<"$runs" | sort -g | tail -1)
awk -v w="$wall" -v d="$decode" -v m="$memory" 'BEGIN {
    printf "boxdim: %.2f s (target %.2f s: 1.3 x decode + 0.3 s), peak memory %.0f MB (target 300 MB)\n",
           w, 1.3 * d + 0.3, m / 1024 }'
"$bin/volume_bench" count "$file"
ours=$("$bin/volume_bench" count "$file" | sed -n 's/^counting alone.*: \([0-9.]*\) s$/\1/p')
numpy=$(PYTHONPATH="$bin/../python" "$python" "$here/py_volume_count.py" "$file" |
        sed -n 's/^numpy counter.*: \([0-9.]*\) s$/\1/p')
awk -v o="$ours" -v n="$numpy" 'BEGIN {
    printf "counting alone: mask counter %.3f s, numpy %.3f s: %.0f x faster (target 10 x)\n", o, n, n / o }'
